#include "web/documents.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/console.h"
#include "platform/cp437.h"
#include "viewer/node_screen.h"
#include "viewer/screen_frame.h"

namespace web {

namespace {

constexpr int kColumns = platform::Console::kColumns;
constexpr int kRows = platform::Console::kRows;
constexpr auto& kScreenTitles = viewer::kScreenTitles;
constexpr int kInstallPeriod = 3;
static_assert(std::string_view(kPeriodNames[kInstallPeriod]) == "install");

// The text of one cell as the terminal shows it.
void AppendCell(std::string& out, std::uint8_t code) {
  platform::AppendUtf8(out, platform::Cp437ToUnicode(code));
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// JSON text is written straight into the answer: the documents are made for every reading,
// and a tree of the library's values per record cost most of a reading. The keys go in the
// order the library's own objects keep (sorted), so the bytes are those it would write.
void AppendJsonEscaped(std::string& out, std::string_view utf8) {
  std::size_t plain = 0;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(utf8[at]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + plain, at - plain);
    plain = at + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      }
    }
  }
  out.append(utf8.data() + plain, utf8.size() - plain);
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  AppendJsonEscaped(out, utf8);
  out += '"';
}

template <typename Integer>
void AppendNumber(std::string& out, Integer value) {
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}

void AppendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The order in which the library's objects keep keys: sorted as strings.
template <std::size_t N>
std::array<int, N> SortedOrder(const std::array<std::string, N>& keys) {
  std::array<int, N> order;
  for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
  return order;
}

template <std::size_t N>
std::array<int, N> SortedNames(const char* const (&names)[N]) {
  std::array<std::string, N> keys;
  for (std::size_t i = 0; i < N; ++i) keys[i] = names[i];
  return SortedOrder(keys);
}

// A short text kept in place and copied whole, a word at a time, then counted by its size: a
// glyph or a run's opening is written with a few moves, not an append or a copy of a length
// known only when it runs (which a sanitizer's build checks byte range by byte range).
template <std::size_t N>
struct Short {
  static_assert((N + 1) % 8 == 0);
  char text[N] = {};
  std::uint8_t size = 0;

  constexpr Short() = default;
  constexpr Short(std::string_view from) { Set(from); }
  constexpr void Set(std::string_view from) {
    std::copy(from.begin(), from.end(), text);
    size = static_cast<std::uint8_t>(from.size());
  }
};
using Glyph = Short<7>;     // a glyph's UTF-8, escaped for HTML or JSON: 6 bytes at most
using Opening = Short<31>;  // a span's or a run's opening: 24 bytes at most

// Writes a piece at `at` and returns its end; the buffer has room for the whole piece.
template <std::size_t N>
char* Put(char* at, const Short<N>& piece) {
  const char* from = piece.text;
  for (std::size_t word = 0; word < sizeof piece; word += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, from + word, 8);
    std::memcpy(at + word, &bytes, 8);
  }
  return at + piece.size;
}

// A glyph is one word whose last byte is its size: one load and one store, its size taken from
// the word where the machine puts that byte last.
inline char* Put(char* at, const Glyph& glyph) {
  static_assert(sizeof(Glyph) == 8 && offsetof(Glyph, size) == 7);
  std::uint64_t bytes;
  std::memcpy(&bytes, &glyph, 8);
  std::memcpy(at, &bytes, 8);
  if constexpr (std::endian::native == std::endian::little) return at + (bytes >> 56);
  return at + glyph.size;
}

constexpr Glyph kRunEnd("\"],"), kRowRunsEnd("\"]]"), kSpanEnd("</span>");

// What every cell and run is made of, once for each of the 256 bytes and attributes.
struct Pieces {
  std::array<Glyph, 256> text_glyph, html_glyph, json_glyph;
  std::array<std::string, 256> classes;
  std::array<Opening, 256> span, run;
  std::array<int, kRows> rows_in_key_order;
  std::array<int, kPeriodCount> periods_in_key_order;
  std::array<int, kScreenCount> screens_in_key_order;
  // A period's counters and its "since", by key; kCounterCount stands for "since".
  std::array<int, kCounterCount + 1> period_keys_in_order;
};

const Pieces& PiecesOf() {
  static const Pieces pieces = [] {
    Pieces made;
    for (int byte = 0; byte < 256; ++byte) {
      std::string glyph, html, json;
      AppendCell(glyph, static_cast<std::uint8_t>(byte));
      AppendEscaped(html, glyph);
      AppendJsonEscaped(json, glyph);
      made.text_glyph[byte].Set(glyph);
      made.html_glyph[byte].Set(html);
      made.json_glyph[byte].Set(json);
      std::string& classes = made.classes[byte];
      classes = "f" + std::to_string(byte & 0x0F) + " b" + std::to_string((byte >> 4) & 0x07);
      if (byte & 0x80) classes += " k";
      made.span[byte].Set("<span class=\"" + classes + "\">");
      made.run[byte].Set("[\"" + classes + "\",\"");
    }
    std::array<std::string, kRows> rows;
    for (int row = 0; row < kRows; ++row) rows[row] = std::to_string(row);
    made.rows_in_key_order = SortedOrder(rows);
    made.periods_in_key_order = SortedNames(kPeriodNames);
    made.screens_in_key_order = SortedNames(kScreenNames);
    std::array<std::string, kCounterCount + 1> keys;
    for (int counter = 0; counter < kCounterCount; ++counter)
      keys[counter] = kCounterNames[counter];
    keys[kCounterCount] = "since";
    made.period_keys_in_order = SortedOrder(keys);
    return made;
  }();
  return pieces;
}

// Board text through a table of glyphs, a stretch at a time through a buffer on the stack.
void AppendGlyphs(std::string& out, const std::array<Glyph, 256>& glyphs, std::string_view cp437) {
  constexpr std::size_t kStretch = 256;
  char buffer[kStretch * sizeof(Glyph)];
  while (!cp437.empty()) {
    const std::size_t count = std::min(cp437.size(), kStretch);
    char* at = buffer;
    for (std::size_t i = 0; i < count; ++i)
      at = Put(at, glyphs[static_cast<std::uint8_t>(cp437[i])]);
    out.append(buffer, static_cast<std::size_t>(at - buffer));
    cp437.remove_prefix(count);
  }
}

// The calendar's texts written in place, with no format to parse: every record of every
// document has its date or time.
void PutDigits(char* at, int value, int width) {
  for (int place = width - 1; place >= 0; --place, value /= 10)
    at[place] = static_cast<char>('0' + value % 10);
}

constexpr std::size_t kDateSize = 10, kTimeSize = 5;

// YYYY-MM-DD, or false for a date that no calendar has.
bool PutDate(char* text, const BoardDate& date) {
  if (date.year > 99) return false;
  const int year = date.year >= 80 ? 1900 + date.year : 2000 + date.year;
  if (!std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(date.month),
                                   std::chrono::day(date.day))
           .ok())
    return false;
  PutDigits(text, year, 4);
  text[4] = '-';
  PutDigits(text + 5, date.month, 2);
  text[7] = '-';
  PutDigits(text + 8, date.day, 2);
  return true;
}

// HH:MM, or false for a time past the day's last minute.
bool PutTime(char* text, const BoardTime& time) {
  if (time.hour > 23 || time.minute > 59) return false;
  PutDigits(text, time.hour, 2);
  text[2] = ':';
  PutDigits(text + 3, time.minute, 2);
  return true;
}

// An instant as IsoDateTime writes it, into `text`; returns its length.
std::size_t PutDateTime(char (&text)[160], std::int64_t seconds, int utc_offset_seconds) {
  // The civil date of the local day, with no time zone database.
  std::int64_t local = seconds + utc_offset_seconds;
  const auto days =
      std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(local)));
  const std::chrono::year_month_day date(days);
  std::int64_t of_day =
      local - std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count();
  int offset = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
  const int year = static_cast<int>(date.year());
  // The usual instant without the format's parsing, and any other as the format writes it.
  if (year >= 0 && year <= 9999 && offset < 100 * 3600) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00+00:00";
    std::memcpy(text, kShape.data(), kShape.size());
    PutDigits(text, year, 4);
    PutDigits(text + 5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
    PutDigits(text + 8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    PutDigits(text + 11, static_cast<int>(of_day / 3600), 2);
    PutDigits(text + 14, static_cast<int>(of_day / 60 % 60), 2);
    PutDigits(text + 17, static_cast<int>(of_day % 60), 2);
    text[19] = utc_offset_seconds < 0 ? '-' : '+';
    PutDigits(text + 20, offset / 3600, 2);
    PutDigits(text + 23, offset / 60 % 60, 2);
    return kShape.size();
  }
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%c%02d:%02d", year,
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                    static_cast<long long>(of_day % 60), utc_offset_seconds < 0 ? '-' : '+',
                    offset / 3600, offset / 60 % 60);
  return length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof text - 1);
}

// The instant's text holds only digits and the signs between them: nothing to escape in JSON
// or HTML.
void AppendDateTime(std::string& out, std::int64_t seconds, int utc_offset_seconds) {
  char text[160];
  out.append(text, PutDateTime(text, seconds, utc_offset_seconds));
}

// Board text (code page 437) as a JSON string.
void AppendBoardString(std::string& out, std::string_view cp437) {
  out += '"';
  AppendGlyphs(out, PiecesOf().json_glyph, cp437);
  out += '"';
}

void AppendNullableBoardString(std::string& out, const std::optional<std::string>& cp437) {
  if (cp437)
    AppendBoardString(out, *cp437);
  else
    out += "null";
}

// A date or a time of `size` characters as a JSON string, or null where no calendar has it.
template <std::size_t size, typename Value>
void AppendQuoted(std::string& out, const Value& value, bool (*put)(char*, const Value&)) {
  char text[size + 2] = {'"'};
  if (!put(text + 1, value)) {
    out += "null";
    return;
  }
  text[size + 1] = '"';
  out.append(text, sizeof text);
}

void AppendDate(std::string& out, const BoardDate& date) {
  AppendQuoted<kDateSize>(out, date, PutDate);
}
void AppendTime(std::string& out, const BoardTime& time) {
  AppendQuoted<kTimeSize>(out, time, PutTime);
}

// When a period began: "YYYY-MM-DDTHH:MM:00", or null for today and for a date or time that
// no calendar has.
void AppendSince(std::string& out, const Period& period) {
  constexpr std::string_view kShape = "\"0000-00-00T00:00:00\"";
  char text[kShape.size()];
  std::memcpy(text, kShape.data(), kShape.size());
  if (period.since_date && period.since_time && PutDate(text + 1, *period.since_date) &&
      PutTime(text + 2 + kDateSize, *period.since_time))
    out.append(text, sizeof text);
  else
    out += "null";
}

// {"as_of":"...",<the document's own key>:...,"stale":...}: its key sorts between the two.
void AppendHeadStart(std::string& out, const Snapshot& snapshot) {
  out += "{\"as_of\":\"";
  AppendDateTime(out, snapshot.taken_at, snapshot.utc_offset_seconds);
  out += "\",";
}

void AppendHeadEnd(std::string& out, const Freshness& freshness) {
  out += ",\"stale\":";
  AppendBool(out, freshness.stale);
  out += '}';
}

// Room for a row: each cell writes at most a run's end, the next one's opening and its glyph.
constexpr std::size_t kRowRoom =
    1 + kColumns * (sizeof(Glyph) + sizeof(Opening) + sizeof(Glyph)) + sizeof(Glyph);
using RowBuffer = std::array<char, kRowRoom>;

// A row's cells in runs of one attribute each: a run's opening, then its glyphs, and `between`
// before every run but the first. The last run's end is the caller's.
char* PutRuns(char* at, const platform::Cell* first, const std::array<Opening, 256>& openings,
              const std::array<Glyph, 256>& glyphs, const Glyph& between) {
  for (const platform::Cell* cell = first; cell < first + kColumns;) {
    const std::uint8_t attribute = cell->attribute;
    if (cell > first) at = Put(at, between);
    at = Put(at, openings[attribute]);
    do at = Put(at, glyphs[cell->character]);
    while (++cell < first + kColumns && cell->attribute == attribute);
  }
  return at;
}

// A row's cells as JSON runs: [["<classes>","<text>"],...], one run per attribute.
void AppendRowRuns(std::string& out, const ScreenCells& cells, int row, RowBuffer& buffer) {
  const Pieces& pieces = PiecesOf();
  char* at = buffer.data();
  *at++ = '[';
  at = PutRuns(at, &cells[row * kColumns], pieces.run, pieces.json_glyph, kRunEnd);
  at = Put(at, kRowRunsEnd);
  out.append(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

// A fault's lines as rows of light grey on black, as the viewer writes them.
constexpr std::uint8_t kFaultAttribute = 0x07;

void AppendFaultLineRuns(std::string& out, const std::string& line) {
  const Pieces& pieces = PiecesOf();
  out += '[';
  out.append(pieces.run[kFaultAttribute].text, pieces.run[kFaultAttribute].size);
  AppendGlyphs(out, pieces.json_glyph, line);
  out += "\"]]";
}

// The page's status line, escaped: the instant and the age have nothing to escape.
void AppendStatusLine(std::string& out, const Snapshot& snapshot, const Freshness& freshness) {
  out += "As of ";
  AppendDateTime(out, snapshot.taken_at, snapshot.utc_offset_seconds);
  if (freshness.stale) {
    out += " (stale: ";
    AppendNumber(out, freshness.now - snapshot.taken_at);
    out += " s old)";
  }
}

// A label value of the exposition format.
void AppendLabel(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
}

// Appends the pieces in turn, with no string made for the ones before each.
template <typename... Pieces>
void AppendAll(std::string& out, const Pieces&... pieces) {
  (out += ... += pieces);
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  AppendAll(out, "# HELP ", name, " ", help, "\n# TYPE ", name, " ", type, "\n");
}

std::string FamilyHead(const char* name, const char* type, const char* help) {
  std::string head;
  Family(head, name, type, help);
  return head;
}

// A sample's value and its line's end.
template <typename Integer>
void AppendValue(std::string& out, Integer value) {
  AppendNumber(out, value);
  out += '\n';
}

void AppendNumber(std::string& out, double value) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%.6g", value);
  out.append(text, length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

RenderedDocuments RenderAt(const Snapshot& snapshot, const Freshness& freshness) {
  RenderedDocuments documents;
  documents.statistics = StatisticsJson(snapshot, freshness);
  documents.calls = CallsJson(snapshot, freshness);
  documents.nodes = NodesJson(snapshot, freshness);
  for (int screen = 0; screen < kScreenCount; ++screen)
    documents.pages[screen] = PageHtml(snapshot, static_cast<ScreenId>(screen), freshness);
  return documents;
}

}  // namespace

std::string BoardText(std::string_view cp437) { return platform::Cp437ToUtf8(cp437); }

std::optional<std::string> IsoDate(const BoardDate& date) {
  char text[kDateSize];
  if (!PutDate(text, date)) return std::nullopt;
  return std::string(text, sizeof text);
}

std::optional<std::string> IsoTime(const BoardTime& time) {
  char text[kTimeSize];
  if (!PutTime(text, time)) return std::nullopt;
  return std::string(text, sizeof text);
}

std::string IsoDateTime(std::int64_t seconds, int utc_offset_seconds) {
  char text[160];
  return std::string(text, PutDateTime(text, seconds, utc_offset_seconds));
}

std::string FaultMessage(const Fault& fault) {
  std::string message;
  for (const std::string& line : fault.lines) {
    if (!message.empty()) message += "\n";
    AppendGlyphs(message, PiecesOf().text_glyph, line);
  }
  return message;
}

namespace {

// {"code":N,"message":"..."}
void AppendErrorRecord(std::string& out, const Fault& fault) {
  out += "{\"code\":";
  AppendNumber(out, fault.code);
  out += ",\"message\":";
  AppendJsonString(out, FaultMessage(fault));
  out += '}';
}

// The records of the API's documents, one each: the documents and the events carry the same.
void AppendPeriodRecord(std::string& out, const Period& source) {
  out += '{';
  bool first = true;
  for (int key : PiecesOf().period_keys_in_order) {
    if (!first) out += ',';
    first = false;
    if (key == kCounterCount) {
      out += "\"since\":";
      AppendSince(out, source);
      continue;
    }
    AppendJsonString(out, kCounterNames[key]);
    out += ':';
    AppendNumber(out, source.counters[key]);
  }
  out += '}';
}

void AppendCallRecord(std::string& out, const Call& call) {
  out += "{\"date\":";
  AppendDate(out, call.date);
  out += ",\"info\":";
  AppendBoardString(out, call.info);
  out += ",\"name\":";
  AppendBoardString(out, call.name);
  out += ",\"time\":";
  AppendTime(out, call.time);
  out += '}';
}

void AppendNodeRecord(std::string& out, const Node& node) {
  out += "{\"node\":";
  AppendNumber(out, node.number);
  out += ",\"status\":";
  AppendNullableBoardString(out, node.status);
  out += ",\"status_code\":";
  AppendNumber(out, node.status_code);
  out += ",\"user\":";
  AppendNullableBoardString(out, node.user);
  out += '}';
}

// {"<name>":{...},...} of the periods for which `wanted` holds, in key order.
template <typename Wanted>
void AppendPeriods(std::string& out, const std::array<Period, kPeriodCount>& periods,
                   Wanted wanted) {
  out += '{';
  bool first = true;
  for (int period : PiecesOf().periods_in_key_order) {
    if (!wanted(period)) continue;
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, kPeriodNames[period]);
    out += ':';
    AppendPeriodRecord(out, periods[period]);
  }
  out += '}';
}

void AppendCalls(std::string& out, const std::vector<Call>& calls) {
  out += '[';
  for (std::size_t at = 0; at < calls.size(); ++at) {
    if (at > 0) out += ',';
    AppendCallRecord(out, calls[at]);
  }
  out += ']';
}

}  // namespace

std::string ErrorJson(const Fault& fault) {
  std::string out = "{\"error\":";
  AppendErrorRecord(out, fault);
  out += '}';
  return out;
}

std::string StatisticsJson(const Snapshot& snapshot, const Freshness& freshness) {
  if (const std::optional<Fault>& fault = snapshot.reading.FaultOf(ScreenId::Main))
    return ErrorJson(*fault);
  std::string out;
  out.reserve(1024);
  AppendHeadStart(out, snapshot);
  out += "\"periods\":";
  AppendPeriods(out, snapshot.reading.periods, [](int) { return true; });
  AppendHeadEnd(out, freshness);
  return out;
}

std::string CallsJson(const Snapshot& snapshot, const Freshness& freshness) {
  if (const std::optional<Fault>& fault = snapshot.reading.FaultOf(ScreenId::Call))
    return ErrorJson(*fault);
  std::string out;
  out.reserve(128 + 96 * snapshot.reading.calls.size());
  AppendHeadStart(out, snapshot);
  out += "\"calls\":";
  AppendCalls(out, snapshot.reading.calls);
  AppendHeadEnd(out, freshness);
  return out;
}

std::string NodesJson(const Snapshot& snapshot, const Freshness& freshness) {
  if (const std::optional<Fault>& fault = snapshot.reading.FaultOf(ScreenId::Node))
    return ErrorJson(*fault);
  std::string out;
  out.reserve(128 + 96 * snapshot.reading.nodes.size());
  AppendHeadStart(out, snapshot);
  out += "\"nodes\":[";
  for (std::size_t at = 0; at < snapshot.reading.nodes.size(); ++at) {
    if (at > 0) out += ',';
    AppendNodeRecord(out, snapshot.reading.nodes[at]);
  }
  out += ']';
  AppendHeadEnd(out, freshness);
  return out;
}

namespace {

// The document of another reading whose records are these: it differs only in the time that
// opens it, if any (an error document has none).
std::string WithTime(const std::string& document, const Snapshot& snapshot) {
  constexpr std::string_view kOpening = "{\"as_of\":\"";
  if (!document.starts_with(kOpening)) return document;
  std::string out;
  out.reserve(document.size() + 8);
  AppendHeadStart(out, snapshot);
  // The time has no quote in it; what follows its closing quote is the comma and the rest.
  out.append(document, document.find('"', kOpening.size()) + 2);
  return out;
}

constexpr std::string_view kStatusOpening = "</pre>\n<p id=\"status\">";

void AppendStatusAndEnd(std::string& page, const Snapshot& snapshot, const Freshness& freshness) {
  page += kStatusOpening;
  AppendStatusLine(page, snapshot, freshness);
  page += "</p>\n</body>\n</html>\n";
}

// The page of another reading whose screen is this one's: it differs only in the status line,
// which follows the screen, whose escaped text holds no tag.
std::string WithStatus(const std::string& page, const Snapshot& snapshot,
                       const Freshness& freshness) {
  std::string out;
  out.reserve(page.size() + 8);
  out.append(page, 0, page.rfind(kStatusOpening));
  AppendStatusAndEnd(out, snapshot, freshness);
  return out;
}

bool SameCells(const ScreenCells& a, const ScreenCells& b) {
  static_assert(std::has_unique_object_representations_v<platform::Cell>);
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

}  // namespace

RenderedDocuments RenderFresh(const Snapshot& snapshot, const Snapshot* before) {
  const Freshness freshness{snapshot.taken_at, false};
  if (!before || before->fresh.metrics.empty()) {
    RenderedDocuments documents = RenderAt(snapshot, freshness);
    documents.metrics = BoardMetrics(snapshot);
    return documents;
  }
  const BoardReading& now = snapshot.reading;
  const BoardReading& then = before->reading;
  const RenderedDocuments& old = before->fresh;
  // The same fault, or no fault and the same records.
  const auto same = [&](ScreenId screen, bool records) {
    return now.FaultOf(screen) == then.FaultOf(screen) && (now.FaultOf(screen) || records);
  };
  RenderedDocuments documents;
  documents.statistics = same(ScreenId::Main, now.periods == then.periods)
                             ? WithTime(old.statistics, snapshot)
                             : StatisticsJson(snapshot, freshness);
  documents.calls = same(ScreenId::Call, now.calls == then.calls) ? WithTime(old.calls, snapshot)
                                                                  : CallsJson(snapshot, freshness);
  documents.nodes = same(ScreenId::Node, now.nodes == then.nodes) ? WithTime(old.nodes, snapshot)
                                                                  : NodesJson(snapshot, freshness);
  for (int screen = 0; screen < kScreenCount; ++screen) {
    const ScreenId id = static_cast<ScreenId>(screen);
    documents.pages[screen] = same(id, SameCells(now.screens[screen], then.screens[screen]))
                                  ? WithStatus(old.pages[screen], snapshot, freshness)
                                  : PageHtml(snapshot, id, freshness);
  }
  // The board's families are made from the faults, the periods and the nodes' statuses alone:
  // a node's user or number changing leaves them as they were.
  const auto same_status = [](const Node& a, const Node& b) { return a.status == b.status; };
  documents.metrics = now.faults == then.faults && now.periods == then.periods &&
                              std::equal(now.nodes.begin(), now.nodes.end(), then.nodes.begin(),
                                         then.nodes.end(), same_status)
                          ? old.metrics
                          : BoardMetrics(snapshot);
  return documents;
}

std::shared_ptr<const RenderedDocuments> DocumentsAt(const SnapshotPointer& snapshot,
                                                     const Freshness& freshness) {
  if (!snapshot) return nullptr;
  if (!freshness.stale) return {snapshot, &snapshot->fresh};
  return std::make_shared<const RenderedDocuments>(RenderAt(*snapshot, freshness));
}

std::string ColourClasses(std::uint8_t attribute) { return PiecesOf().classes[attribute]; }

namespace {

// The head of each screen's page, up to its cells: the same for every reading.
const std::array<std::string, kScreenCount>& PageHeads() {
  static const std::array<std::string, kScreenCount> heads = [] {
    std::array<std::string, kScreenCount> made;
    for (int index = 0; index < kScreenCount; ++index) {
      std::string& page = made[index];
      page =
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
      page += std::string("Orvane: ") + kScreenTitles[index];
      page +=
          "</title>\n<link rel=\"stylesheet\" href=\"assets/screen.css\">\n"
          "<script src=\"assets/screen.js\" defer></script>\n</head>\n<body>\n<nav>";
      constexpr const char* kKeys[kScreenCount] = {"F1", "F2", "F3"};
      for (int other = 0; other < kScreenCount; ++other) {
        page += std::string("<a href=\"?screen=") + kScreenNames[other] + "\" data-screen=\"" +
                kScreenNames[other] + "\" data-title=\"Orvane: " + kScreenTitles[other] + "\"" +
                (other == index ? " aria-current=\"page\"" : "") + ">" + kKeys[other] + " " +
                kScreenTitles[other] + "</a>";
        if (other + 1 < kScreenCount) page += " ";
      }
      page += "</nav>\n<pre id=\"screen\" data-screen=\"";
      page += kScreenNames[index];
    }
    return made;
  }();
  return heads;
}

// The cells as spans of one attribute each, row by row.
void AppendCellsHtml(std::string& out, const ScreenCells& cells) {
  const Pieces& pieces = PiecesOf();
  RowBuffer buffer;
  for (int row = 0; row < kRows; ++row) {
    char* at = buffer.data();
    if (row > 0) *at++ = '\n';
    at = PutRuns(at, &cells[row * kColumns], pieces.span, pieces.html_glyph, kSpanEnd);
    at = Put(at, kSpanEnd);
    out.append(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
  }
}

}  // namespace

std::string PageHtml(const Snapshot& snapshot, ScreenId screen, const Freshness& freshness) {
  const int index = static_cast<int>(screen);
  const std::optional<Fault>& fault = snapshot.reading.FaultOf(screen);
  const Pieces& pieces = PiecesOf();
  std::string page;
  // Room for a screen's page at once (a board's are 4 KB or so); a fault's, for its lines.
  std::size_t lines = 0;
  if (fault)
    for (const std::string& line : fault->lines) lines += 40 + 6 * line.size();
  page.reserve(PageHeads()[index].size() + (fault ? 256 + lines : 16384));
  page += PageHeads()[index];
  page += fault ? "\" class=\"fault\">" : "\">";
  if (fault) {
    const Opening& span = pieces.span[kFaultAttribute];
    for (std::size_t line = 0; line < fault->lines.size(); ++line) {
      if (line > 0) page += "\n";
      page.append(span.text, span.size);
      AppendGlyphs(page, pieces.html_glyph, fault->lines[line]);
      page += "</span>";
    }
  } else {
    AppendCellsHtml(page, snapshot.reading.screens[index]);
  }
  AppendStatusAndEnd(page, snapshot, freshness);
  return page;
}

namespace {

// A screen from `before` to `now`: its rows that differ (all of them after a fault or from
// nothing), or its fault's lines when the fault is new. Nothing when nothing changed.
void AppendScreenChange(std::string& out, const BoardReading* before, const BoardReading& now,
                        ScreenId screen) {
  const int index = static_cast<int>(screen);
  const std::optional<Fault>& fault = now.FaultOf(screen);
  const bool whole = !before || before->FaultOf(screen);
  if (fault) {
    if (before && before->FaultOf(screen) == fault) return;
    out += "{\"fault\":{\"code\":";
    AppendNumber(out, fault->code);
    out += ",\"lines\":[";
    for (std::size_t line = 0; line < fault->lines.size(); ++line) {
      if (line > 0) out += ',';
      AppendFaultLineRuns(out, fault->lines[line]);
    }
    out += "]}}";
    return;
  }
  const std::size_t start = out.size();
  RowBuffer buffer;
  for (int row : PiecesOf().rows_in_key_order) {
    const auto first = now.screens[index].begin() + row * kColumns;
    if (!whole &&
        std::equal(first, first + kColumns, before->screens[index].begin() + row * kColumns))
      continue;
    out += out.size() == start ? "{\"rows\":{\"" : ",\"";
    AppendNumber(out, row);
    out += "\":";
    AppendRowRuns(out, now.screens[index], row, buffer);
  }
  if (out.size() != start) out += "}}";
}

// An API document's part of an event: its error while its screen fails, else what `records`
// writes of the records that changed. Nothing when nothing changed.
template <typename Records>
void AppendApiChange(std::string& out, const BoardReading* before, const BoardReading& now,
                     ScreenId screen, Records records) {
  const std::optional<Fault>& fault = now.FaultOf(screen);
  if (fault) {
    if (before && before->FaultOf(screen) == fault) return;
    out += "{\"error\":";
    AppendErrorRecord(out, *fault);
    out += '}';
    return;
  }
  records(before && !before->FaultOf(screen) ? before : nullptr);
}

void AppendStatisticsChange(std::string& out, const BoardReading* before, const BoardReading& now) {
  AppendApiChange(out, before, now, ScreenId::Main, [&](const BoardReading* basis) {
    const auto changed = [&](int period) {
      return !basis || basis->periods[period] != now.periods[period];
    };
    bool any = false;
    for (int period = 0; period < kPeriodCount; ++period) any |= changed(period);
    if (!any) return;
    out += "{\"periods\":";
    AppendPeriods(out, now.periods, changed);
    out += '}';
  });
}

// The call log changes by a call pushed on its top, which moves every other: it goes whole.
void AppendCallsChange(std::string& out, const BoardReading* before, const BoardReading& now) {
  AppendApiChange(out, before, now, ScreenId::Call, [&](const BoardReading* basis) {
    if (basis && basis->calls == now.calls) return;
    out += "{\"calls\":";
    AppendCalls(out, now.calls);
    out += '}';
  });
}

// Calls `visit` with 0 to count - 1 in the order of their decimal texts, as keys are sorted:
// 0, 1, 10, 100, 101, ..., 11, ...: each number, then those its text begins.
template <typename Visit>
void VisitFrom(std::size_t number, std::size_t count, Visit& visit) {
  if (number >= count) return;
  visit(number);
  for (std::size_t digit = 0; digit < 10; ++digit) VisitFrom(number * 10 + digit, count, visit);
}

template <typename Visit>
void ForEachInKeyOrder(std::size_t count, Visit visit) {
  if (count > 0) visit(0);
  for (std::size_t first = 1; first < 10; ++first) VisitFrom(first, count, visit);
}

// Nodes by their place in the list, with the list's length: a client keeps the list whole.
void AppendNodesChange(std::string& out, const BoardReading* before, const BoardReading& now) {
  AppendApiChange(out, before, now, ScreenId::Node, [&](const BoardReading* basis) {
    const auto changed = [&](std::size_t place) {
      return !basis || place >= basis->nodes.size() || basis->nodes[place] != now.nodes[place];
    };
    bool any = !basis || basis->nodes.size() != now.nodes.size();
    for (std::size_t place = 0; !any && place < now.nodes.size(); ++place) any = changed(place);
    if (!any) return;
    out += "{\"count\":";
    AppendNumber(out, now.nodes.size());
    out += ",\"nodes\":{";
    bool first = true;
    ForEachInKeyOrder(now.nodes.size(), [&](std::size_t place) {
      if (!changed(place)) return;
      out += first ? "\"" : ",\"";
      first = false;
      AppendNumber(out, place);
      out += "\":";
      AppendNodeRecord(out, now.nodes[place]);
    });
    out += "}}";
  });
}

// Appends `"key":` and what `part` writes, after a comma unless it opens the object at
// `start`; nothing at all when `part` writes nothing.
template <typename Part>
void AppendMember(std::string& out, std::size_t start, const char* key, Part part) {
  const std::size_t before = out.size();
  out += out.size() == start ? "\"" : ",\"";
  out += key;
  out += "\":";
  const std::size_t value = out.size();
  part();
  if (out.size() == value) out.resize(before);
}

}  // namespace

std::string EventJson(const Snapshot* before, const Snapshot& now, const EventStatus& status) {
  const BoardReading* basis = before ? &before->reading : nullptr;
  std::string out;
  out.reserve(basis ? 1024 : 32768);
  out += '{';
  AppendMember(out, 1, "api", [&] {
    const std::size_t start = out.size() + 1;
    out += '{';
    AppendMember(out, start, "calls", [&] { AppendCallsChange(out, basis, now.reading); });
    AppendMember(out, start, "nodes", [&] { AppendNodesChange(out, basis, now.reading); });
    AppendMember(out, start, "statistics",
                 [&] { AppendStatisticsChange(out, basis, now.reading); });
    if (out.size() == start)
      out.pop_back();
    else
      out += '}';
  });
  out += out.size() == 1 ? "\"fault\":" : ",\"fault\":";
  AppendBool(out, !now.ok());
  AppendMember(out, 1, "screens", [&] {
    const std::size_t start = out.size() + 1;
    out += '{';
    for (int screen : PiecesOf().screens_in_key_order)
      AppendMember(out, start, kScreenNames[screen], [&] {
        AppendScreenChange(out, basis, now.reading, static_cast<ScreenId>(screen));
      });
    if (out.size() == start)
      out.pop_back();
    else
      out += '}';
  });
  out += ",\"sequence\":";
  AppendNumber(out, now.sequence);
  out += ",\"stale\":";
  AppendBool(out, status.stale);
  out += ",\"status\":";
  AppendJsonString(out, status.text);
  out += '}';
  return out;
}

bool SameContent(const BoardReading& a, const BoardReading& b) {
  for (int screen = 0; screen < kScreenCount; ++screen)
    if (!SameCells(a.screens[screen], b.screens[screen])) return false;
  return a.faults == b.faults && a.periods == b.periods && a.calls == b.calls && a.nodes == b.nodes;
}

std::string EventStatusLine(const Snapshot& snapshot, std::int64_t changed_at,
                            const Freshness& freshness) {
  std::string line;
  line.reserve(96);
  line += "Last change seen ";
  AppendDateTime(line, changed_at, snapshot.utc_offset_seconds);
  if (freshness.stale) {
    line += " (stale: last reading ";
    AppendNumber(line, freshness.now - snapshot.taken_at);
    line += " s ago)";
  }
  return line;
}

std::string ScreenEventJson(const Snapshot& snapshot, const Freshness& freshness) {
  return EventJson(nullptr, snapshot,
                   {EventStatusLine(snapshot, snapshot.taken_at, freshness), freshness.stale});
}

namespace {

// The node screen's states as the metrics count them: nobody on, and the text of each status
// the BBS defines, in the order of their labels. A code it does not define is shown by its
// number, and so has its series only while a node is in it.
struct NodeStates {
  std::vector<std::string> texts;     // UTF-8
  std::vector<std::string> openings;  // each state's sample up to its value
  std::size_t nobody_on = 0;
};

// A node state's sample up to its value.
void AppendNodesOpening(std::string& out, std::string_view state) {
  out += "orvane_board_nodes{status=\"";
  AppendLabel(out, state);
  out += "\"} ";
}

const NodeStates& NodeStatesOf() {
  static const NodeStates states = [] {
    NodeStates made;
    made.texts = {viewer::kNobodyOn};
    for (const viewer::NodeStatusName& status : viewer::kNodeStatusNames)
      made.texts.push_back(platform::Cp437ToUtf8(status.text));
    std::sort(made.texts.begin(), made.texts.end());
    made.texts.erase(std::unique(made.texts.begin(), made.texts.end()), made.texts.end());
    for (const std::string& text : made.texts)
      AppendNodesOpening(made.openings.emplace_back(), text);
    made.nobody_on = static_cast<std::size_t>(
        std::find(made.texts.begin(), made.texts.end(), viewer::kNobodyOn) - made.texts.begin());
    return made;
  }();
  return states;
}

// Whether board text shows as this UTF-8 text (a NUL shows as the blank does).
bool ShowsAs(std::string_view cp437, std::string_view utf8) {
  if (cp437.size() > utf8.size()) return false;
  const Pieces& pieces = PiecesOf();
  for (char byte : cp437) {
    const Glyph& glyph = pieces.text_glyph[static_cast<std::uint8_t>(byte)];
    if (utf8.size() < glyph.size || std::memcmp(utf8.data(), glyph.text, glyph.size) != 0)
      return false;
    utf8.remove_prefix(glyph.size);
  }
  return utf8.empty();
}

// The lines of the families, up to each sample's value: the same for every reading.
struct MetricsPieces {
  std::string activity_head, install_head, nodes_head, fault_head, fault_code_head;
  std::array<std::string, kPeriodCount * kCounterCount> activity;
  std::array<std::string, kCounterCount> install;
  std::array<std::string, kScreenCount> fault, fault_code;
};

const MetricsPieces& MetricsPiecesOf() {
  static const MetricsPieces pieces = [] {
    MetricsPieces made;
    made.activity_head =
        FamilyHead("orvane_board_activity", "gauge",
                   "Activity counters of the board's statistics record, by period and kind.");
    made.install_head = FamilyHead("orvane_board_activity_since_install_total", "counter",
                                   "Activity since the board was installed, by kind.");
    made.nodes_head = FamilyHead("orvane_board_nodes", "gauge",
                                 "Nodes the node status screen shows, by what they are doing.");
    made.fault_head =
        FamilyHead("orvane_screen_fault", "gauge", "1 while the reading of the screen fails.");
    made.fault_code_head = FamilyHead(
        "orvane_screen_fault_code", "gauge",
        "The exit code the viewer ends with on the screen's fault, for each screen that fails.");
    for (int period = 0; period < kPeriodCount; ++period)
      for (int counter = 0; counter < kCounterCount; ++counter)
        AppendAll(made.activity[period * kCounterCount + counter],
                  "orvane_board_activity{period=\"", kPeriodNames[period], "\",kind=\"",
                  kCounterNames[counter], "\"} ");
    for (int counter = 0; counter < kCounterCount; ++counter)
      AppendAll(made.install[counter], "orvane_board_activity_since_install_total{kind=\"",
                kCounterNames[counter], "\"} ");
    for (int screen = 0; screen < kScreenCount; ++screen) {
      AppendAll(made.fault[screen], "orvane_screen_fault{screen=\"", kScreenNames[screen], "\"} ");
      AppendAll(made.fault_code[screen], "orvane_screen_fault_code{screen=\"", kScreenNames[screen],
                "\"} ");
    }
    return made;
  }();
  return pieces;
}

// The nodes by state: every state the screen can show, and those it shows by number, each
// once, in the order of their labels.
void AppendNodeStates(std::string& out, const std::vector<Node>& nodes) {
  const NodeStates& states = NodeStatesOf();
  std::vector<int> counts(states.texts.size());
  std::vector<std::pair<std::string, int>> others;
  for (const Node& node : nodes) {
    if (!node.status) {
      ++counts[states.nobody_on];
      continue;
    }
    std::size_t state = 0;
    while (state < states.texts.size() && !ShowsAs(*node.status, states.texts[state])) ++state;
    if (state < states.texts.size()) {
      ++counts[state];
      continue;
    }
    std::string text = BoardText(*node.status);
    auto other = std::find_if(others.begin(), others.end(),
                              [&](const auto& counted) { return counted.first == text; });
    if (other == others.end())
      others.emplace_back(std::move(text), 1);
    else
      ++other->second;
  }
  std::sort(others.begin(), others.end());
  auto other = others.begin();
  const auto append_others_before = [&](const std::string* text) {
    for (; other != others.end() && (!text || other->first < *text); ++other) {
      AppendNodesOpening(out, other->first);
      AppendValue(out, other->second);
    }
  };
  for (std::size_t state = 0; state < states.texts.size(); ++state) {
    append_others_before(&states.texts[state]);
    out += states.openings[state];
    AppendValue(out, counts[state]);
  }
  append_others_before(nullptr);
}

}  // namespace

std::string BoardMetrics(const Snapshot& snapshot) {
  const MetricsPieces& pieces = MetricsPiecesOf();
  const BoardReading& reading = snapshot.reading;
  std::string out;
  out.reserve(4096 + 64 * reading.nodes.size());
  if (!reading.FaultOf(ScreenId::Main)) {
    out += pieces.activity_head;
    for (int period = 0; period < kPeriodCount; ++period)
      for (int counter = 0; counter < kCounterCount; ++counter) {
        out += pieces.activity[period * kCounterCount + counter];
        AppendValue(out, reading.periods[period].counters[counter]);
      }
    // The install period's counters never go back, so that rate() and increase() hold.
    out += pieces.install_head;
    for (int counter = 0; counter < kCounterCount; ++counter) {
      out += pieces.install[counter];
      AppendValue(out, reading.periods[kInstallPeriod].counters[counter]);
    }
  }
  if (!reading.FaultOf(ScreenId::Node)) {
    out += pieces.nodes_head;
    AppendNodeStates(out, reading.nodes);
  }
  out += pieces.fault_head;
  for (int screen = 0; screen < kScreenCount; ++screen) {
    out += pieces.fault[screen];
    out += reading.faults[screen] ? "1\n" : "0\n";
  }
  if (reading.AnyFault()) {
    out += pieces.fault_code_head;
    for (int screen = 0; screen < kScreenCount; ++screen)
      if (const std::optional<Fault>& fault = reading.faults[screen]) {
        out += pieces.fault_code[screen];
        AppendValue(out, fault->code);
      }
  }
  return out;
}

std::string MetricsText(const Snapshot& snapshot, const Freshness& freshness,
                        const ServerFigures& figures) {
  // The board's part is the snapshot's own, made when it was published; the server's part is
  // made for every request (its counts change with each), written into room taken once.
  std::string made;
  const std::string* board = &snapshot.fresh.metrics;
  if (board->empty()) board = &(made = BoardMetrics(snapshot));
  std::string out;
  out.reserve(board->size() + 2048 + 96 * figures.requests.size());
  out += *board;
  const BoardReading& reading = snapshot.reading;
  Family(out, "orvane_snapshot_age_seconds", "gauge", "Age of the snapshot being served.");
  out += "orvane_snapshot_age_seconds ";
  AppendValue(out, freshness.now - snapshot.taken_at);
  Family(out, "orvane_snapshot_stale", "gauge",
         "1 while a reading of the board is overdue and the last snapshot is served.");
  out += freshness.stale ? "orvane_snapshot_stale 1\n" : "orvane_snapshot_stale 0\n";
  Family(out, "orvane_snapshot_failed", "gauge",
         "1 when the last reading of the board failed, on any screen.");
  out += reading.ok() ? "orvane_snapshot_failed 0\n" : "orvane_snapshot_failed 1\n";
  if (const Fault* fault = reading.AnyFault()) {
    Family(out, "orvane_snapshot_fault_code", "gauge",
           "The exit code of the first screen that failed in the last reading.");
    out += "orvane_snapshot_fault_code ";
    AppendValue(out, fault->code);
  }
  Family(out, "orvane_snapshot_readings_total", "counter", "Readings of the board, by result.");
  out += "orvane_snapshot_readings_total{result=\"ok\"} ";
  AppendValue(out, figures.readings_ok);
  out += "orvane_snapshot_readings_total{result=\"fault\"} ";
  AppendValue(out, figures.readings_failed);
  Family(out, "orvane_snapshot_reading_seconds", "gauge",
         "How long the last reading of the board took.");
  out += "orvane_snapshot_reading_seconds ";
  AppendNumber(out, figures.last_reading_seconds);
  out += '\n';
  Family(out, "orvane_web_event_streams", "gauge", "Event streams open now.");
  out += "orvane_web_event_streams ";
  AppendValue(out, figures.event_streams);
  Family(out, "orvane_web_requests_total", "counter", "Requests answered, by route and status.");
  for (const ServerFigures::Count& count : figures.requests) {
    out += "orvane_web_requests_total{route=\"";
    AppendLabel(out, count.route);
    out += "\",code=\"";
    AppendNumber(out, count.status);
    out += "\"} ";
    AppendValue(out, count.count);
  }
  return out;
}

}  // namespace web
