#include "web/reading_codec.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace web {

namespace {

// A reading is made some fifty times a second under a busy board: the cells go as they are,
// the other parts by position, in arrays, so that decoding builds few values.
//   [files, refresh, faults, periods, calls, nodes, settings' lines in LF alone (0 or 1)]
//   fault:  null, or [code, [line...]]
//   period: [six counters..., date or null, time or null]
//   call:   [year, month, day, hour, minute, name, info]
//   node:   [number, status code, user or null, status or null]
constexpr std::size_t kParts = 7;
constexpr std::size_t kCallFields = 7;
constexpr std::size_t kNodeFields = 4;
constexpr std::size_t kPeriodFields = kCounterCount + 2;

// The cells go as they lie in memory, a character and then its attribute.
static_assert(sizeof(platform::Cell) == 2 && offsetof(platform::Cell, character) == 0 &&
              offsetof(platform::Cell, attribute) == 1 &&
              std::is_trivially_copyable_v<platform::Cell>);
static_assert(sizeof(ScreenCells) * kScreenCount == kReadingCellBytes);

// Not a whole reading: a part missing, of another kind, or a value out of its field's range
// (rather than a number wrapped into it).
struct NotAReading {};

// The major types of CBOR that a reading is made of, and its null.
constexpr int kUnsigned = 0, kNegative = 1, kBytes = 2, kArray = 4;
constexpr std::uint8_t kNull = 0xF6;

// The CBOR of a reading, written straight into its bytes: the smallest head for each length
// and number, as the JSON library writes them, which its reader and ours both take.
class CborWriter {
 public:
  explicit CborWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void Array(std::size_t size) { Head(kArray, size); }
  void Null() { out_.push_back(kNull); }
  void Number(std::int64_t value) {
    if (value >= 0)
      Head(kUnsigned, static_cast<std::uint64_t>(value));
    else
      Head(kNegative, static_cast<std::uint64_t>(-(value + 1)));
  }
  // Texts are bytes of the code page, not UTF-8: they travel as byte strings.
  void Text(const std::string& text) {
    Head(kBytes, text.size());
    out_.insert(out_.end(), text.begin(), text.end());
  }
  void OptionalText(const std::optional<std::string>& text) {
    if (text)
      Text(*text);
    else
      Null();
  }

 private:
  void Head(int major, std::uint64_t argument) {
    const int type = major << 5;
    if (argument < 24) {
      out_.push_back(static_cast<std::uint8_t>(type | static_cast<int>(argument)));
      return;
    }
    // 1, 2, 4 or 8 bytes after the head, told by 24 to 27 in it.
    int size = 1, info = 24;
    while (size < 8 && argument >> (8 * size) != 0) size *= 2, ++info;
    out_.push_back(static_cast<std::uint8_t>(type | info));
    for (int byte = size - 1; byte >= 0; --byte)
      out_.push_back(static_cast<std::uint8_t>(argument >> (8 * byte)));
  }

  std::vector<std::uint8_t>& out_;
};

}  // namespace

std::vector<std::uint8_t> EncodeReading(const BoardReading& reading) {
  std::vector<std::uint8_t> bytes;
  AppendReading(reading, bytes);
  return bytes;
}

void AppendReading(const BoardReading& reading, std::vector<std::uint8_t>& bytes) {
  bytes.reserve(bytes.size() + kReadingCellBytes + 4096);
  for (const ScreenCells& cells : reading.screens) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(cells.data());
    bytes.insert(bytes.end(), first, first + sizeof cells);
  }
  CborWriter out(bytes);
  out.Array(kParts);
  out.Array(reading.files.size());
  for (const std::string& file : reading.files) out.Text(file);
  out.Number(reading.refresh);
  out.Array(kScreenCount);
  for (const std::optional<Fault>& fault : reading.faults) {
    if (!fault) {
      out.Null();
      continue;
    }
    out.Array(2);
    out.Number(fault->code);
    out.Array(fault->lines.size());
    for (const std::string& line : fault->lines) out.Text(line);
  }
  out.Array(kPeriodCount);
  for (const Period& period : reading.periods) {
    out.Array(kPeriodFields);
    for (std::int32_t counter : period.counters) out.Number(counter);
    if (const std::optional<BoardDate>& date = period.since_date) {
      out.Array(3);
      out.Number(date->year);
      out.Number(date->month);
      out.Number(date->day);
    } else {
      out.Null();
    }
    if (const std::optional<BoardTime>& time = period.since_time) {
      out.Array(2);
      out.Number(time->hour);
      out.Number(time->minute);
    } else {
      out.Null();
    }
  }
  out.Array(reading.calls.size());
  for (const Call& call : reading.calls) {
    out.Array(kCallFields);
    for (std::uint8_t field :
         {call.date.year, call.date.month, call.date.day, call.time.hour, call.time.minute})
      out.Number(field);
    out.Text(call.name);
    out.Text(call.info);
  }
  out.Array(reading.nodes.size());
  for (const Node& node : reading.nodes) {
    out.Array(kNodeFields);
    out.Number(node.number);
    out.Number(node.status_code);
    out.OptionalText(node.user);
    out.OptionalText(node.status);
  }
  out.Number(reading.settings_lf_only ? 1 : 0);
}

namespace {

// The CBOR that EncodeReading writes, read in place: definite arrays, whole numbers, byte
// strings and null, nothing else. The library's reader built a tree of values first, which
// cost more than all the documents made from the reading.
class CborReader {
 public:
  CborReader(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}

  bool AtEnd() const { return at_ == end_; }

  // An array's length; at most the bytes left, one at least for each entry.
  std::size_t ArrayOf(std::optional<std::size_t> size = std::nullopt) {
    const std::uint64_t length = Argument(kArray);
    if ((size && length != *size) || length > Left()) throw NotAReading{};
    return static_cast<std::size_t>(length);
  }

  bool Null() {
    if (at_ == end_ || *at_ != kNull) return false;
    ++at_;
    return true;
  }

  template <typename T>
  T Whole() {
    if (at_ == end_) throw NotAReading{};
    const int major = *at_ >> 5;
    if (major != kUnsigned && major != kNegative) throw NotAReading{};
    const std::uint64_t argument = Argument(major);
    if (major == kUnsigned) {
      if (argument > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw NotAReading{};
      return static_cast<T>(argument);
    }
    // -1 - argument, within T's range.
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (argument > static_cast<std::uint64_t>(-(std::numeric_limits<T>::min() + 1)))
        throw NotAReading{};
      return static_cast<T>(-1 - static_cast<std::int64_t>(argument));
    }
    throw NotAReading{};
  }

  std::string Text() {
    const std::uint64_t length = Argument(kBytes);
    if (length > Left()) throw NotAReading{};
    std::string text(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(length));
    at_ += length;
    return text;
  }

  std::optional<std::string> OptionalText() {
    if (Null()) return std::nullopt;
    return Text();
  }

 private:
  std::size_t Left() const { return static_cast<std::size_t>(end_ - at_); }

  // The head of an item of the given major type: its argument, from the head's own five bits
  // or the 1, 2, 4 or 8 bytes after it.
  std::uint64_t Argument(int major) {
    if (at_ == end_ || *at_ >> 5 != major) throw NotAReading{};
    const int info = *at_++ & 0x1F;
    if (info < 24) return static_cast<std::uint64_t>(info);
    if (info > 27) throw NotAReading{};
    const std::size_t size = std::size_t{1} << (info - 24);
    if (size > Left()) throw NotAReading{};
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < size; ++byte) value = value << 8 | *at_++;
    return value;
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

}  // namespace

std::optional<BoardReading> DecodeReading(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kReadingCellBytes) return std::nullopt;
  try {
    CborReader in(bytes.data() + kReadingCellBytes, bytes.data() + bytes.size());
    in.ArrayOf(kParts);
    BoardReading reading;
    const std::uint8_t* cells = bytes.data();
    for (ScreenCells& screen : reading.screens) {
      std::memcpy(screen.data(), cells, sizeof screen);
      cells += sizeof screen;
    }
    for (std::size_t file = in.ArrayOf(); file > 0; --file) reading.files.push_back(in.Text());
    reading.refresh = in.Whole<std::int16_t>();
    in.ArrayOf(kScreenCount);
    for (int screen = 0; screen < kScreenCount; ++screen) {
      if (in.Null()) continue;
      in.ArrayOf(2);
      Fault fault;
      fault.code = in.Whole<std::uint8_t>();
      for (std::size_t line = in.ArrayOf(); line > 0; --line) fault.lines.push_back(in.Text());
      reading.faults[screen] = std::move(fault);
    }
    in.ArrayOf(kPeriodCount);
    for (Period& period : reading.periods) {
      in.ArrayOf(kPeriodFields);
      for (std::int32_t& counter : period.counters) counter = in.Whole<std::int32_t>();
      if (!in.Null()) {
        in.ArrayOf(3);
        BoardDate date;
        date.year = in.Whole<std::uint8_t>();
        date.month = in.Whole<std::uint8_t>();
        date.day = in.Whole<std::uint8_t>();
        period.since_date = date;
      }
      if (!in.Null()) {
        in.ArrayOf(2);
        BoardTime time;
        time.hour = in.Whole<std::uint8_t>();
        time.minute = in.Whole<std::uint8_t>();
        period.since_time = time;
      }
    }
    const std::size_t calls = in.ArrayOf();
    reading.calls.reserve(calls);
    for (std::size_t entry = 0; entry < calls; ++entry) {
      in.ArrayOf(kCallFields);
      Call call;
      call.date.year = in.Whole<std::uint8_t>();
      call.date.month = in.Whole<std::uint8_t>();
      call.date.day = in.Whole<std::uint8_t>();
      call.time.hour = in.Whole<std::uint8_t>();
      call.time.minute = in.Whole<std::uint8_t>();
      call.name = in.Text();
      call.info = in.Text();
      reading.calls.push_back(std::move(call));
    }
    const std::size_t nodes = in.ArrayOf();
    reading.nodes.reserve(nodes);
    for (std::size_t entry = 0; entry < nodes; ++entry) {
      in.ArrayOf(kNodeFields);
      Node node;
      node.number = in.Whole<std::uint16_t>();
      node.status_code = in.Whole<std::uint8_t>();
      node.user = in.OptionalText();
      node.status = in.OptionalText();
      reading.nodes.push_back(std::move(node));
    }
    const int lf_only = in.Whole<std::uint8_t>();
    if (lf_only > 1) return std::nullopt;
    reading.settings_lf_only = lf_only == 1;
    if (!in.AtEnd()) return std::nullopt;
    return reading;
  } catch (const NotAReading&) {
    return std::nullopt;
  }
}

}  // namespace web
