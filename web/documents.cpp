#include "web/documents.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/cp437.h"
#include "viewer/node_screen.h"
#include "viewer/screen_frame.h"

namespace web {

namespace {

using nlohmann::json;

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

json Nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json Head(const Snapshot& snapshot, const Freshness& freshness) {
  return {{"as_of", IsoDateTime(snapshot.taken_at, snapshot.utc_offset_seconds)},
          {"stale", freshness.stale}};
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

struct Run {
  std::uint8_t attribute;
  std::string text;  // UTF-8
};

// A row as runs of one attribute each.
std::vector<Run> RowRuns(const ScreenCells& cells, int row) {
  std::vector<Run> runs;
  for (int column = 0; column < kColumns; ++column) {
    const platform::Cell& cell = cells[row * kColumns + column];
    if (runs.empty() || runs.back().attribute != cell.attribute)
      runs.push_back({cell.attribute, {}});
    AppendCell(runs.back().text, cell.character);
  }
  return runs;
}

// A fault's lines as rows of light grey on black, as the viewer writes them.
std::vector<std::vector<Run>> FaultRows(const Fault& fault) {
  std::vector<std::vector<Run>> rows;
  for (const std::string& line : fault.lines) rows.push_back({{0x07, BoardText(line)}});
  return rows;
}

std::vector<std::vector<Run>> ScreenRows(const Snapshot& snapshot, ScreenId screen) {
  if (const std::optional<Fault>& fault = snapshot.reading.FaultOf(screen))
    return FaultRows(*fault);
  std::vector<std::vector<Run>> rows;
  for (int row = 0; row < kRows; ++row)
    rows.push_back(RowRuns(snapshot.reading.screens[static_cast<int>(screen)], row));
  return rows;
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

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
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
  char text[160];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%c%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60),
                utc_offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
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

std::string ErrorJson(const Fault& fault) {
  return json{{"error", {{"code", fault.code}, {"message", FaultMessage(fault)}}}}.dump();
}

namespace {

// The records of the API's documents, one each: the documents and the events carry the same.
json PeriodRecord(const Period& source) {
  json entry = {{"since", Nullable(IsoSince(source))}};
  for (int counter = 0; counter < kCounterCount; ++counter)
    entry[kCounterNames[counter]] = source.counters[counter];
  return entry;
}

json CallRecord(const Call& call) {
  return {{"date", Nullable(IsoDate(call.date))},
          {"time", Nullable(IsoTime(call.time))},
          {"name", BoardText(call.name)},
          {"info", BoardText(call.info)}};
}

json NodeRecord(const Node& node) {
  return {{"node", node.number},
          {"user", node.user ? json(BoardText(*node.user)) : json(nullptr)},
          {"status_code", node.status_code},
          {"status", node.status ? json(BoardText(*node.status)) : json(nullptr)}};
}

}  // namespace

std::string StatisticsJson(const Snapshot& snapshot, const Freshness& freshness) {
  if (const std::optional<Fault>& fault = snapshot.reading.FaultOf(ScreenId::Main))
    return ErrorJson(*fault);
  json document = Head(snapshot, freshness);
  json periods = json::object();
  for (int period = 0; period < kPeriodCount; ++period)
    periods[kPeriodNames[period]] = PeriodRecord(snapshot.reading.periods[period]);
  document["periods"] = periods;
  return document.dump();
}

std::string CallsJson(const Snapshot& snapshot, const Freshness& freshness) {
  if (const std::optional<Fault>& fault = snapshot.reading.FaultOf(ScreenId::Call))
    return ErrorJson(*fault);
  json document = Head(snapshot, freshness);
  json calls = json::array();
  for (const Call& call : snapshot.reading.calls) calls.push_back(CallRecord(call));
  document["calls"] = calls;
  return document.dump();
}

std::string NodesJson(const Snapshot& snapshot, const Freshness& freshness) {
  if (const std::optional<Fault>& fault = snapshot.reading.FaultOf(ScreenId::Node))
    return ErrorJson(*fault);
  json document = Head(snapshot, freshness);
  json nodes = json::array();
  for (const Node& node : snapshot.reading.nodes) nodes.push_back(NodeRecord(node));
  document["nodes"] = nodes;
  return document.dump();
}

RenderedDocuments RenderFresh(const Snapshot& snapshot) {
  RenderedDocuments documents = RenderAt(snapshot, {snapshot.taken_at, false});
  documents.metrics = BoardMetrics(snapshot);
  return documents;
}

std::shared_ptr<const RenderedDocuments> DocumentsAt(const SnapshotPointer& snapshot,
                                                     const Freshness& freshness) {
  if (!snapshot) return nullptr;
  if (!freshness.stale) return {snapshot, &snapshot->fresh};
  return std::make_shared<const RenderedDocuments>(RenderAt(*snapshot, freshness));
}

std::string ColourClasses(std::uint8_t attribute) {
  std::string classes =
      "f" + std::to_string(attribute & 0x0F) + " b" + std::to_string((attribute >> 4) & 0x07);
  if (attribute & 0x80) classes += " k";
  return classes;
}

std::string PageHtml(const Snapshot& snapshot, ScreenId screen, const Freshness& freshness) {
  const int index = static_cast<int>(screen);
  std::string page =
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
  page += snapshot.reading.FaultOf(screen) ? "\" class=\"fault\">" : "\">";
  std::vector<std::vector<Run>> rows = ScreenRows(snapshot, screen);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (row > 0) page += "\n";
    for (const Run& run : rows[row]) {
      page += "<span class=\"" + ColourClasses(run.attribute) + "\">";
      AppendEscaped(page, run.text);
      page += "</span>";
    }
  }
  page += "</pre>\n<p id=\"status\">";
  AppendEscaped(page, StatusLine(snapshot, freshness));
  page += "</p>\n</body>\n</html>\n";
  return page;
}

namespace {

json RunsJson(const std::vector<Run>& row) {
  json runs = json::array();
  for (const Run& run : row) runs.push_back({ColourClasses(run.attribute), run.text});
  return runs;
}

json ErrorRecord(const Fault& fault) {
  return {{"code", fault.code}, {"message", FaultMessage(fault)}};
}

// A screen from `before` to `now`: its rows that differ (all of them after a fault or from
// nothing), or its fault's lines when the fault is new. Null when nothing changed.
json ScreenChange(const BoardReading* before, const BoardReading& now, ScreenId screen) {
  const int index = static_cast<int>(screen);
  const std::optional<Fault>& fault = now.FaultOf(screen);
  const bool whole = !before || before->FaultOf(screen);
  if (fault) {
    if (before && before->FaultOf(screen) == fault) return nullptr;
    json lines = json::array();
    for (const std::vector<Run>& row : FaultRows(*fault)) lines.push_back(RunsJson(row));
    return {{"fault", {{"code", fault->code}, {"lines", lines}}}};
  }
  json rows = json::object();
  for (int row = 0; row < kRows; ++row) {
    const auto first = now.screens[index].begin() + row * kColumns;
    if (!whole &&
        std::equal(first, first + kColumns, before->screens[index].begin() + row * kColumns))
      continue;
    rows[std::to_string(row)] = RunsJson(RowRuns(now.screens[index], row));
  }
  if (rows.empty()) return nullptr;
  return {{"rows", rows}};
}

// An API document's part of an event: its error while its screen fails, else what `records`
// makes of the records that changed. Null when nothing changed.
template <typename Records>
json ApiChange(const BoardReading* before, const BoardReading& now, ScreenId screen,
               Records records) {
  const std::optional<Fault>& fault = now.FaultOf(screen);
  if (fault) {
    if (before && before->FaultOf(screen) == fault) return nullptr;
    return {{"error", ErrorRecord(*fault)}};
  }
  return records(before && !before->FaultOf(screen) ? before : nullptr);
}

json StatisticsChange(const BoardReading* before, const BoardReading& now) {
  return ApiChange(before, now, ScreenId::Main, [&](const BoardReading* basis) -> json {
    json periods = json::object();
    for (int period = 0; period < kPeriodCount; ++period)
      if (!basis || basis->periods[period] != now.periods[period])
        periods[kPeriodNames[period]] = PeriodRecord(now.periods[period]);
    if (periods.empty()) return nullptr;
    return {{"periods", periods}};
  });
}

// The call log changes by a call pushed on its top, which moves every other: it goes whole.
json CallsChange(const BoardReading* before, const BoardReading& now) {
  return ApiChange(before, now, ScreenId::Call, [&](const BoardReading* basis) -> json {
    if (basis && basis->calls == now.calls) return nullptr;
    json calls = json::array();
    for (const Call& call : now.calls) calls.push_back(CallRecord(call));
    return {{"calls", calls}};
  });
}

// Nodes by their place in the list, with the list's length: a client keeps the list whole.
json NodesChange(const BoardReading* before, const BoardReading& now) {
  return ApiChange(before, now, ScreenId::Node, [&](const BoardReading* basis) -> json {
    json nodes = json::object();
    for (std::size_t place = 0; place < now.nodes.size(); ++place)
      if (!basis || place >= basis->nodes.size() || basis->nodes[place] != now.nodes[place])
        nodes[std::to_string(place)] = NodeRecord(now.nodes[place]);
    if (basis && nodes.empty() && basis->nodes.size() == now.nodes.size()) return nullptr;
    return {{"count", now.nodes.size()}, {"nodes", nodes}};
  });
}

}  // namespace

std::string EventJson(const Snapshot* before, const Snapshot& now, const EventStatus& status) {
  const BoardReading* basis = before ? &before->reading : nullptr;
  json document = {{"sequence", now.sequence},
                   {"status", status.text},
                   {"stale", status.stale},
                   {"fault", !now.ok()}};
  json screens = json::object();
  for (int screen = 0; screen < kScreenCount; ++screen) {
    json change = ScreenChange(basis, now.reading, static_cast<ScreenId>(screen));
    if (!change.is_null()) screens[kScreenNames[screen]] = change;
  }
  if (!screens.empty()) document["screens"] = screens;
  json api = json::object();
  if (json change = StatisticsChange(basis, now.reading); !change.is_null())
    api["statistics"] = change;
  if (json change = CallsChange(basis, now.reading); !change.is_null()) api["calls"] = change;
  if (json change = NodesChange(basis, now.reading); !change.is_null()) api["nodes"] = change;
  if (!api.empty()) document["api"] = api;
  return document.dump();
}

bool SameContent(const BoardReading& a, const BoardReading& b) {
  return a.faults == b.faults && a.screens == b.screens && a.periods == b.periods &&
         a.calls == b.calls && a.nodes == b.nodes;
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
        out += std::string("orvane_board_activity{period=\"") + kPeriodNames[period] +
               "\",kind=\"" + kCounterNames[counter] + "\"} " +
               std::to_string(reading.periods[period].counters[counter]) + "\n";
    // The install period's counters never go back, so that rate() and increase() hold.
    Family(out, "orvane_board_activity_since_install_total", "counter",
           "Activity since the board was installed, by kind.");
    for (int counter = 0; counter < kCounterCount; ++counter)
      out += std::string("orvane_board_activity_since_install_total{kind=\"") +
             kCounterNames[counter] + "\"} " +
             std::to_string(reading.periods[kInstallPeriod].counters[counter]) + "\n";
  }
  if (!reading.FaultOf(ScreenId::Node)) {
    Family(out, "orvane_board_nodes", "gauge",
           "Nodes the node status screen shows, by what they are doing.");
    std::map<std::string, int> by_status;
    for (const std::string& state : NodeStates()) by_status[state] = 0;
    for (const Node& node : reading.nodes)
      ++by_status[node.status ? BoardText(*node.status) : viewer::kNobodyOn];
    for (const auto& [status, count] : by_status)
      out += "orvane_board_nodes{status=\"" + Label(status) + "\"} " + std::to_string(count) + "\n";
  }
  Family(out, "orvane_screen_fault", "gauge", "1 while the reading of the screen fails.");
  for (int screen = 0; screen < kScreenCount; ++screen)
    out += std::string("orvane_screen_fault{screen=\"") + kScreenNames[screen] + "\"} " +
           (reading.faults[screen] ? "1" : "0") + "\n";
  if (reading.AnyFault()) {
    Family(out, "orvane_screen_fault_code", "gauge",
           "The exit code the viewer ends with on the screen's fault, for each screen that fails.");
    for (int screen = 0; screen < kScreenCount; ++screen)
      if (const std::optional<Fault>& fault = reading.faults[screen])
        out += std::string("orvane_screen_fault_code{screen=\"") + kScreenNames[screen] + "\"} " +
               std::to_string(fault->code) + "\n";
  }
  return out;
}

std::string MetricsText(const Snapshot& snapshot, const Freshness& freshness,
                        const ServerFigures& figures) {
  // The board's part is the snapshot's own, made when it was published.
  std::string out =
      snapshot.fresh.metrics.empty() ? BoardMetrics(snapshot) : snapshot.fresh.metrics;
  const BoardReading& reading = snapshot.reading;
  Family(out, "orvane_snapshot_age_seconds", "gauge", "Age of the snapshot being served.");
  out += "orvane_snapshot_age_seconds " + std::to_string(freshness.now - snapshot.taken_at) + "\n";
  Family(out, "orvane_snapshot_stale", "gauge",
         "1 while a reading of the board is overdue and the last snapshot is served.");
  out += std::string("orvane_snapshot_stale ") + (freshness.stale ? "1" : "0") + "\n";
  Family(out, "orvane_snapshot_failed", "gauge",
         "1 when the last reading of the board failed, on any screen.");
  out += std::string("orvane_snapshot_failed ") + (reading.ok() ? "0" : "1") + "\n";
  if (const Fault* fault = reading.AnyFault()) {
    Family(out, "orvane_snapshot_fault_code", "gauge",
           "The exit code of the first screen that failed in the last reading.");
    out += "orvane_snapshot_fault_code " + std::to_string(fault->code) + "\n";
  }
  Family(out, "orvane_snapshot_readings_total", "counter", "Readings of the board, by result.");
  out +=
      "orvane_snapshot_readings_total{result=\"ok\"} " + std::to_string(figures.readings_ok) + "\n";
  out += "orvane_snapshot_readings_total{result=\"fault\"} " +
         std::to_string(figures.readings_failed) + "\n";
  Family(out, "orvane_snapshot_reading_seconds", "gauge",
         "How long the last reading of the board took.");
  out += "orvane_snapshot_reading_seconds " + Number(figures.last_reading_seconds) + "\n";
  Family(out, "orvane_web_event_streams", "gauge", "Event streams open now.");
  out += "orvane_web_event_streams " + std::to_string(figures.event_streams) + "\n";
  Family(out, "orvane_web_requests_total", "counter", "Requests answered, by route and status.");
  for (const ServerFigures::Count& count : figures.requests)
    out += "orvane_web_requests_total{route=\"" + Label(count.route) + "\",code=\"" +
           std::to_string(count.status) + "\"} " + std::to_string(count.count) + "\n";
  return out;
}

}  // namespace web
