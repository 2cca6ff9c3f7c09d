#include "web/documents.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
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

// What the node screen can show in a node's status column: nobody on, and the text of each
// status the BBS defines. A code it does not define is shown by its number, and so has its
// series only while a node is in it.
const std::vector<std::string>& NodeStates() {
  static const std::vector<std::string> states = [] {
    std::vector<std::string> texts = {viewer::kNobodyOn};
    for (const viewer::NodeStatusName& status : viewer::kNodeStatusNames)
      texts.push_back(platform::Cp437ToUtf8(status.text));
    return texts;
  }();
  return states;
}

std::optional<std::string> IsoSince(const Period& period) {
  if (!period.since_date || !period.since_time) return std::nullopt;
  std::optional<std::string> date = IsoDate(*period.since_date);
  std::optional<std::string> time = IsoTime(*period.since_time);
  if (!date || !time) return std::nullopt;
  return *date + "T" + *time + ":00";
}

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

// Board text (code page 437) as a JSON string.
void AppendBoardString(std::string& out, std::string_view cp437) {
  AppendJsonString(out, BoardText(cp437));
}

void AppendNullableString(std::string& out, const std::optional<std::string>& text) {
  if (text)
    AppendJsonString(out, *text);
  else
    out += "null";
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

// What every cell and run is made of, once for each of the 256 bytes and attributes.
struct Pieces {
  std::array<std::string, 256> html_glyph, json_glyph;  // a character's glyph, escaped
  std::array<std::string, 256> classes, span, run;      // an attribute's classes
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
      std::string glyph;
      AppendCell(glyph, static_cast<std::uint8_t>(byte));
      AppendEscaped(made.html_glyph[byte], glyph);
      AppendJsonEscaped(made.json_glyph[byte], glyph);
      std::string& classes = made.classes[byte];
      classes = "f" + std::to_string(byte & 0x0F) + " b" + std::to_string((byte >> 4) & 0x07);
      if (byte & 0x80) classes += " k";
      made.span[byte] = "<span class=\"" + classes + "\">";
      made.run[byte] = "[\"" + classes + "\",\"";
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

// {"as_of":"...",<the document's own key>:...,"stale":...}: its key sorts between the two.
void AppendHeadStart(std::string& out, const Snapshot& snapshot) {
  out += "{\"as_of\":";
  AppendJsonString(out, IsoDateTime(snapshot.taken_at, snapshot.utc_offset_seconds));
  out += ',';
}

void AppendHeadEnd(std::string& out, const Freshness& freshness) {
  out += ",\"stale\":";
  AppendBool(out, freshness.stale);
  out += '}';
}

// A row's cells as JSON runs: [["<classes>","<text>"],...], one run per attribute.
void AppendRowRuns(std::string& out, const ScreenCells& cells, int row) {
  const Pieces& pieces = PiecesOf();
  out += '[';
  int attribute = -1;
  for (int column = 0; column < kColumns; ++column) {
    const platform::Cell& cell = cells[row * kColumns + column];
    if (cell.attribute != attribute) {
      if (attribute >= 0) out += "\"],";
      attribute = cell.attribute;
      out += pieces.run[attribute];
    }
    out += pieces.json_glyph[cell.character];
  }
  out += "\"]]";
}

// A fault's lines as rows of light grey on black, as the viewer writes them.
constexpr std::uint8_t kFaultAttribute = 0x07;

void AppendFaultLineRuns(std::string& out, const std::string& line) {
  out += '[';
  out += PiecesOf().run[kFaultAttribute];
  AppendJsonEscaped(out, BoardText(line));
  out += "\"]]";
}

std::string StatusLine(const Snapshot& snapshot, const Freshness& freshness) {
  std::string line = "As of " + IsoDateTime(snapshot.taken_at, snapshot.utc_offset_seconds);
  if (freshness.stale)
    line += " (stale: " + std::to_string(freshness.now - snapshot.taken_at) + " s old)";
  return line;
}

// A label value of the exposition format.
std::string Label(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// Appends the pieces in turn, with no string made for the ones before each.
template <typename... Pieces>
void AppendAll(std::string& out, const Pieces&... pieces) {
  (out += ... += pieces);
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  AppendAll(out, "# HELP ", name, " ", help, "\n# TYPE ", name, " ", type, "\n");
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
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
  constexpr int kDaysIn[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.year > 99 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > kDaysIn[date.month])
    return std::nullopt;
  int year = date.year >= 80 ? 1900 + date.year : 2000 + date.year;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (date.month == 2 && date.day == 29 && !leap) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, date.month, date.day);
  return text;
}

std::optional<std::string> IsoTime(const BoardTime& time) {
  if (time.hour > 23 || time.minute > 59) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
  return text;
}

std::string IsoDateTime(std::int64_t seconds, int utc_offset_seconds) {
  // The civil date of the local day, with no time zone database.
  std::int64_t local = seconds + utc_offset_seconds;
  const auto days =
      std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(local)));
  const std::chrono::year_month_day date(days);
  std::int64_t of_day =
      local - std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count();
  int offset = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
  const int year = static_cast<int>(date.year());
  // Every document and page of each reading has its time: the usual one without the format's
  // parsing, and any other as the format writes it.
  if (year >= 0 && year <= 9999 && offset < 100 * 3600) {
    std::string text = "0000-00-00T00:00:00+00:00";
    const auto digits = [&](std::size_t at, int value, int width) {
      for (int place = width - 1; place >= 0; --place, value /= 10)
        text[at + static_cast<std::size_t>(place)] = static_cast<char>('0' + value % 10);
    };
    digits(0, year, 4);
    digits(5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
    digits(8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    digits(11, static_cast<int>(of_day / 3600), 2);
    digits(14, static_cast<int>(of_day / 60 % 60), 2);
    digits(17, static_cast<int>(of_day % 60), 2);
    text[19] = utc_offset_seconds < 0 ? '-' : '+';
    digits(20, offset / 3600, 2);
    digits(23, offset / 60 % 60, 2);
    return text;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%c%02d:%02d", year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                static_cast<long long>(of_day % 60), utc_offset_seconds < 0 ? '-' : '+',
                offset / 3600, offset / 60 % 60);
  return text;
}

std::string FaultMessage(const Fault& fault) {
  std::string message;
  for (const std::string& line : fault.lines) {
    if (!message.empty()) message += "\n";
    message += BoardText(line);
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
      AppendNullableString(out, IsoSince(source));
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
  AppendNullableString(out, IsoDate(call.date));
  out += ",\"info\":";
  AppendBoardString(out, call.info);
  out += ",\"name\":";
  AppendBoardString(out, call.name);
  out += ",\"time\":";
  AppendNullableString(out, IsoTime(call.time));
  out += '}';
}

void AppendNodeRecord(std::string& out, const Node& node) {
  out += "{\"node\":";
  AppendNumber(out, node.number);
  out += ",\"status\":";
  if (node.status)
    AppendBoardString(out, *node.status);
  else
    out += "null";
  out += ",\"status_code\":";
  AppendNumber(out, node.status_code);
  out += ",\"user\":";
  if (node.user)
    AppendBoardString(out, *node.user);
  else
    out += "null";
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
  AppendEscaped(page, StatusLine(snapshot, freshness));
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
  for (int row = 0; row < kRows; ++row) {
    if (row > 0) out += '\n';
    int attribute = -1;
    for (int column = 0; column < kColumns; ++column) {
      const platform::Cell& cell = cells[row * kColumns + column];
      if (cell.attribute != attribute) {
        if (attribute >= 0) out += "</span>";
        attribute = cell.attribute;
        out += pieces.span[attribute];
      }
      out += pieces.html_glyph[cell.character];
    }
    out += "</span>";
  }
}

}  // namespace

std::string PageHtml(const Snapshot& snapshot, ScreenId screen, const Freshness& freshness) {
  const int index = static_cast<int>(screen);
  std::string page;
  page.reserve(16384);
  page += PageHeads()[index];
  const std::optional<Fault>& fault = snapshot.reading.FaultOf(screen);
  page += fault ? "\" class=\"fault\">" : "\">";
  if (fault) {
    for (std::size_t line = 0; line < fault->lines.size(); ++line) {
      if (line > 0) page += "\n";
      page += PiecesOf().span[kFaultAttribute];
      AppendEscaped(page, BoardText(fault->lines[line]));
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
  for (int row : PiecesOf().rows_in_key_order) {
    const auto first = now.screens[index].begin() + row * kColumns;
    if (!whole &&
        std::equal(first, first + kColumns, before->screens[index].begin() + row * kColumns))
      continue;
    out += out.size() == start ? "{\"rows\":{\"" : ",\"";
    AppendNumber(out, row);
    out += "\":";
    AppendRowRuns(out, now.screens[index], row);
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

// Nodes by their place in the list, with the list's length: a client keeps the list whole.
void AppendNodesChange(std::string& out, const BoardReading* before, const BoardReading& now) {
  AppendApiChange(out, before, now, ScreenId::Node, [&](const BoardReading* basis) {
    std::vector<std::pair<std::string, std::size_t>> changed;
    for (std::size_t place = 0; place < now.nodes.size(); ++place)
      if (!basis || place >= basis->nodes.size() || basis->nodes[place] != now.nodes[place])
        changed.emplace_back(std::to_string(place), place);
    if (basis && changed.empty() && basis->nodes.size() == now.nodes.size()) return;
    std::sort(changed.begin(), changed.end());
    out += "{\"count\":";
    AppendNumber(out, now.nodes.size());
    out += ",\"nodes\":{";
    for (std::size_t at = 0; at < changed.size(); ++at) {
      if (at > 0) out += ',';
      AppendJsonString(out, changed[at].first);
      out += ':';
      AppendNodeRecord(out, now.nodes[changed[at].second]);
    }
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
  std::string line = "Last change seen " + IsoDateTime(changed_at, snapshot.utc_offset_seconds);
  if (freshness.stale)
    line +=
        " (stale: last reading " + std::to_string(freshness.now - snapshot.taken_at) + " s ago)";
  return line;
}

std::string ScreenEventJson(const Snapshot& snapshot, const Freshness& freshness) {
  return EventJson(nullptr, snapshot,
                   {EventStatusLine(snapshot, snapshot.taken_at, freshness), freshness.stale});
}

std::string BoardMetrics(const Snapshot& snapshot) {
  std::string out;
  const BoardReading& reading = snapshot.reading;
  if (!reading.FaultOf(ScreenId::Main)) {
    Family(out, "orvane_board_activity", "gauge",
           "Activity counters of the board's statistics record, by period and kind.");
    for (int period = 0; period < kPeriodCount; ++period)
      for (int counter = 0; counter < kCounterCount; ++counter)
        AppendAll(out, "orvane_board_activity{period=\"", kPeriodNames[period], "\",kind=\"",
                  kCounterNames[counter], "\"} ",
                  std::to_string(reading.periods[period].counters[counter]), "\n");
    // The install period's counters never go back, so that rate() and increase() hold.
    Family(out, "orvane_board_activity_since_install_total", "counter",
           "Activity since the board was installed, by kind.");
    for (int counter = 0; counter < kCounterCount; ++counter)
      AppendAll(out, "orvane_board_activity_since_install_total{kind=\"", kCounterNames[counter],
                "\"} ", std::to_string(reading.periods[kInstallPeriod].counters[counter]), "\n");
  }
  if (!reading.FaultOf(ScreenId::Node)) {
    Family(out, "orvane_board_nodes", "gauge",
           "Nodes the node status screen shows, by what they are doing.");
    std::map<std::string, int> by_status;
    for (const std::string& state : NodeStates()) by_status[state] = 0;
    for (const Node& node : reading.nodes)
      ++by_status[node.status ? BoardText(*node.status) : viewer::kNobodyOn];
    for (const auto& [status, count] : by_status)
      AppendAll(out, "orvane_board_nodes{status=\"", Label(status), "\"} ", std::to_string(count),
                "\n");
  }
  Family(out, "orvane_screen_fault", "gauge", "1 while the reading of the screen fails.");
  for (int screen = 0; screen < kScreenCount; ++screen)
    AppendAll(out, "orvane_screen_fault{screen=\"", kScreenNames[screen], "\"} ",
              reading.faults[screen] ? "1" : "0", "\n");
  if (reading.AnyFault()) {
    Family(out, "orvane_screen_fault_code", "gauge",
           "The exit code the viewer ends with on the screen's fault, for each screen that fails.");
    for (int screen = 0; screen < kScreenCount; ++screen)
      if (const std::optional<Fault>& fault = reading.faults[screen])
        AppendAll(out, "orvane_screen_fault_code{screen=\"", kScreenNames[screen], "\"} ",
                  std::to_string(fault->code), "\n");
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
  AppendAll(out, "orvane_snapshot_age_seconds ", std::to_string(freshness.now - snapshot.taken_at),
            "\n");
  Family(out, "orvane_snapshot_stale", "gauge",
         "1 while a reading of the board is overdue and the last snapshot is served.");
  AppendAll(out, "orvane_snapshot_stale ", freshness.stale ? "1" : "0", "\n");
  Family(out, "orvane_snapshot_failed", "gauge",
         "1 when the last reading of the board failed, on any screen.");
  AppendAll(out, "orvane_snapshot_failed ", reading.ok() ? "0" : "1", "\n");
  if (const Fault* fault = reading.AnyFault()) {
    Family(out, "orvane_snapshot_fault_code", "gauge",
           "The exit code of the first screen that failed in the last reading.");
    AppendAll(out, "orvane_snapshot_fault_code ", std::to_string(fault->code), "\n");
  }
  Family(out, "orvane_snapshot_readings_total", "counter", "Readings of the board, by result.");
  AppendAll(out, "orvane_snapshot_readings_total{result=\"ok\"} ",
            std::to_string(figures.readings_ok), "\n");
  AppendAll(out, "orvane_snapshot_readings_total{result=\"fault\"} ",
            std::to_string(figures.readings_failed), "\n");
  Family(out, "orvane_snapshot_reading_seconds", "gauge",
         "How long the last reading of the board took.");
  AppendAll(out, "orvane_snapshot_reading_seconds ", Number(figures.last_reading_seconds), "\n");
  Family(out, "orvane_web_event_streams", "gauge", "Event streams open now.");
  AppendAll(out, "orvane_web_event_streams ", std::to_string(figures.event_streams), "\n");
  Family(out, "orvane_web_requests_total", "counter", "Requests answered, by route and status.");
  for (const ServerFigures::Count& count : figures.requests)
    AppendAll(out, "orvane_web_requests_total{route=\"", Label(count.route), "\",code=\"",
              std::to_string(count.status), "\"} ", std::to_string(count.count), "\n");
  return out;
}

}  // namespace web
