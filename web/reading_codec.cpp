#include "web/reading_codec.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace web {

namespace {

using nlohmann::json;

// A reading is made some fifty times a second under a busy board: the cells go as they are
// (the library reads a CBOR byte string a byte at a time), the other parts by position, in
// arrays, so that decoding builds few values.
//   [files, refresh, faults, periods, calls, nodes]
//   fault:  null, or [code, [line...]]
//   period: [six counters..., date or null, time or null]
//   call:   [year, month, day, hour, minute, name, info]
//   node:   [number, status code, user or null, status or null]
constexpr std::size_t kParts = 6;
constexpr std::size_t kCallFields = 7;
constexpr std::size_t kNodeFields = 4;
constexpr std::size_t kPeriodFields = kCounterCount + 2;

// Not a whole reading: a part missing, of another kind, or a value out of its field's range
// (rather than a number wrapped into it).
struct NotAReading {};

const json& Array(const json& value, std::optional<std::size_t> size = std::nullopt) {
  if (!value.is_array() || (size && value.size() != *size)) throw NotAReading{};
  return value;
}

template <typename T>
T Whole(const json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw NotAReading{};
  } else if (value.is_number_integer()) {
    std::int64_t number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (number > 0 && static_cast<std::uint64_t>(number) >
                           static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      throw NotAReading{};
  } else {
    throw NotAReading{};
  }
  return value.get<T>();
}

// Texts are bytes of the code page, not UTF-8: they travel as binary.
json Bytes(const std::string& text) {
  return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}
std::string TextOf(const json& value) {
  if (!value.is_binary()) throw NotAReading{};
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}
std::optional<std::string> OptionalText(const json& value) {
  if (value.is_null()) return std::nullopt;
  return TextOf(value);
}

}  // namespace

std::vector<std::uint8_t> EncodeReading(const BoardReading& reading) {
  json files = json::array();
  for (const std::string& file : reading.files) files.push_back(Bytes(file));
  json faults = json::array();
  for (const std::optional<Fault>& fault : reading.faults) {
    if (!fault) {
      faults.push_back(nullptr);
      continue;
    }
    json lines = json::array();
    for (const std::string& line : fault->lines) lines.push_back(Bytes(line));
    faults.push_back(json::array({fault->code, std::move(lines)}));
  }
  json periods = json::array();
  for (const Period& period : reading.periods) {
    json entry = json::array();
    for (std::int32_t counter : period.counters) entry.push_back(counter);
    if (period.since_date)
      entry.push_back(
          json::array({period.since_date->year, period.since_date->month, period.since_date->day}));
    else
      entry.push_back(nullptr);
    if (period.since_time)
      entry.push_back(json::array({period.since_time->hour, period.since_time->minute}));
    else
      entry.push_back(nullptr);
    periods.push_back(std::move(entry));
  }
  json calls = json::array();
  for (const Call& call : reading.calls)
    calls.push_back(json::array({call.date.year, call.date.month, call.date.day, call.time.hour,
                                 call.time.minute, Bytes(call.name), Bytes(call.info)}));
  json nodes = json::array();
  for (const Node& node : reading.nodes)
    nodes.push_back(
        json::array({node.number, node.status_code, node.user ? Bytes(*node.user) : json(nullptr),
                     node.status ? Bytes(*node.status) : json(nullptr)}));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kReadingCellBytes + 4096);
  for (const ScreenCells& cells : reading.screens)
    for (const platform::Cell& cell : cells) {
      bytes.push_back(cell.character);
      bytes.push_back(cell.attribute);
    }
  json::to_cbor(json::array({std::move(files), reading.refresh, std::move(faults),
                             std::move(periods), std::move(calls), std::move(nodes)}),
                bytes);
  return bytes;
}

std::optional<BoardReading> DecodeReading(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kReadingCellBytes) return std::nullopt;
  try {
    // The parser throws on some bytes even when told not to (a length past what it can hold),
    // so it is inside the catch as well.
    json document = json::from_cbor(bytes.begin() + kReadingCellBytes, bytes.end(), true, false);
    if (document.is_discarded()) return std::nullopt;
    Array(document, kParts);
    BoardReading reading;
    const std::uint8_t* cells = bytes.data();
    for (ScreenCells& screen : reading.screens)
      for (platform::Cell& cell : screen) {
        cell = {cells[0], cells[1]};
        cells += 2;
      }
    for (const json& file : Array(document[0])) reading.files.push_back(TextOf(file));
    reading.refresh = Whole<std::int16_t>(document[1]);
    const json& faults = Array(document[2], kScreenCount);
    for (int screen = 0; screen < kScreenCount; ++screen) {
      const json& entry = faults[screen];
      if (entry.is_null()) continue;
      Array(entry, 2);
      Fault fault;
      fault.code = Whole<std::uint8_t>(entry[0]);
      for (const json& line : Array(entry[1])) fault.lines.push_back(TextOf(line));
      reading.faults[screen] = std::move(fault);
    }
    const json& periods = Array(document[3], kPeriodCount);
    for (int period = 0; period < kPeriodCount; ++period) {
      const json& entry = Array(periods[period], kPeriodFields);
      Period& out = reading.periods[period];
      for (int counter = 0; counter < kCounterCount; ++counter)
        out.counters[counter] = Whole<std::int32_t>(entry[counter]);
      if (const json& date = entry[kCounterCount]; !date.is_null()) {
        Array(date, 3);
        out.since_date = BoardDate{Whole<std::uint8_t>(date[0]), Whole<std::uint8_t>(date[1]),
                                   Whole<std::uint8_t>(date[2])};
      }
      if (const json& time = entry[kCounterCount + 1]; !time.is_null()) {
        Array(time, 2);
        out.since_time = BoardTime{Whole<std::uint8_t>(time[0]), Whole<std::uint8_t>(time[1])};
      }
    }
    for (const json& entry : Array(document[4])) {
      Array(entry, kCallFields);
      reading.calls.push_back({{Whole<std::uint8_t>(entry[0]), Whole<std::uint8_t>(entry[1]),
                                Whole<std::uint8_t>(entry[2])},
                               {Whole<std::uint8_t>(entry[3]), Whole<std::uint8_t>(entry[4])},
                               TextOf(entry[5]),
                               TextOf(entry[6])});
    }
    for (const json& entry : Array(document[5])) {
      Array(entry, kNodeFields);
      Node node;
      node.number = Whole<std::uint16_t>(entry[0]);
      node.status_code = Whole<std::uint8_t>(entry[1]);
      node.user = OptionalText(entry[2]);
      node.status = OptionalText(entry[3]);
      reading.nodes.push_back(std::move(node));
    }
    return reading;
  } catch (const json::exception&) {
    return std::nullopt;
  } catch (const NotAReading&) {
    return std::nullopt;
  }
}

}  // namespace web
