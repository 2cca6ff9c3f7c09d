// What orvane-web sends, from snapshots made here: dates by the century rule, board text
// through the code page, JSON and HTML that keep hostile text as text, the error document.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "web/documents.h"

namespace {

using nlohmann::json;
using web::BoardDate;
using web::BoardTime;

TEST(WebDates, TwoDigitYearsFollowTheCenturyRuleAndImpossibleDatesAreNone) {
  struct Case {
    BoardDate date;
    std::optional<std::string> iso;
  };
  // Years 80 to 99 belong to the 1900s and 0 to 79 to the 2000s, so 80 and 79 stand on either side
  // of the turn. The day is checked against the month of the full year: 29 February holds in 2000
  // and not in 1999. A year of 100 gives no date instead of running on into another century.
  const Case kCases[] = {
      {{95, 11, 18}, "1995-11-18"}, {{80, 1, 1}, "1980-01-01"},   {{79, 12, 31}, "2079-12-31"},
      {{0, 2, 29}, "2000-02-29"},   {{26, 12, 25}, "2026-12-25"}, {{99, 2, 29}, std::nullopt},
      {{95, 0, 1}, std::nullopt},   {{95, 13, 1}, std::nullopt},  {{95, 4, 31}, std::nullopt},
      {{95, 1, 0}, std::nullopt},   {{100, 1, 1}, std::nullopt},  {{255, 255, 255}, std::nullopt},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(web::IsoDate(c.date), c.iso)
        << int(c.date.year) << "-" << int(c.date.month) << "-" << int(c.date.day);
  EXPECT_EQ(web::IsoTime({0, 0}), "00:00");
  EXPECT_EQ(web::IsoTime({23, 59}), "23:59");
  // 24:00 is refused and not taken as midnight of the next day.
  EXPECT_EQ(web::IsoTime({24, 0}), std::nullopt);
  EXPECT_EQ(web::IsoTime({12, 60}), std::nullopt);
}

TEST(WebDates, WallClockInstantsCarryTheirOffset) {
  EXPECT_EQ(web::IsoDateTime(0, 0), "1970-01-01T00:00:00+00:00");
  // The first argument counts seconds in UTC and the second is added to it for the clock shown:
  // 01:00 UTC less 5:30 is 19:30 on the day before.
  EXPECT_EQ(web::IsoDateTime(1798160400, 3600), "2026-12-25T02:00:00+01:00");
  EXPECT_EQ(web::IsoDateTime(1798160400, -(5 * 3600 + 1800)), "2026-12-24T19:30:00-05:30");
  EXPECT_EQ(web::IsoDateTime(951782400, 0), "2000-02-29T00:00:00+00:00");
  // Before 1970 the division into days must round down: -1 is the last second of 31 December 1969,
  // not a second of 1 January.
  EXPECT_EQ(web::IsoDateTime(-1, 0), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(web::IsoDateTime(253402300799, 0), "9999-12-31T23:59:59+00:00");
  // The year has at least four digits, padded for the year 1, and grows to five after 9999. Offset
  // hours grow the same way: 100 hours back gives "-100:00", and the clock goes back four days and
  // four hours, to 20:00 on 27 December.
  EXPECT_EQ(web::IsoDateTime(253402300800, 0), "10000-01-01T00:00:00+00:00");
  EXPECT_EQ(web::IsoDateTime(-62135596800, 0), "0001-01-01T00:00:00+00:00");
  EXPECT_EQ(web::IsoDateTime(0, 99 * 3600 + 59 * 60), "1970-01-05T03:59:00+99:59");
  EXPECT_EQ(web::IsoDateTime(0, -100 * 3600), "1969-12-27T20:00:00-100:00");
}

TEST(WebText, EveryByteBecomesItsGlyphNeverAControl) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string text = web::BoardText(all);
  // The bytes of a multi-byte UTF-8 character are 0x80 or more, so a byte under 0x20 or a 0x7F
  // here can only be a control that came through.
  for (char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
  EXPECT_EQ(web::BoardText("\x01\x1b\x7f\xba"), "\u263a\u2190\u2302\u2551");
}

web::Snapshot HostileSnapshot() {
  // Shared by the tests below, which rely on these places: node 1 has a user and a status, node 2
  // has neither; the second call has month 13 and hour 25; period 1 has a start and counters.
  // Markup and control codes stand in the user's name, the calls and the main screen.
  web::Snapshot snapshot;
  snapshot.sequence = 7;
  snapshot.taken_at = 1798160400;
  // 29 counts the 25 characters of the markup and the four of the escape sequence.
  web::Node on{1, std::string("<script>alert(1)</script>\x1b[2J", 29), 4,
               std::string("Reading Messages")};
  web::Node off{2, std::nullopt, 99, std::nullopt};
  snapshot.reading.nodes = {on, off};
  snapshot.reading.calls = {{{95, 11, 18}, {21, 47}, "A\x07\"B", "</pre>&amp;"},
                            {{95, 13, 1}, {25, 0}, "X", ""}};
  snapshot.reading.periods[1].since_date = BoardDate{95, 11, 16};
  snapshot.reading.periods[1].since_time = BoardTime{19, 30};
  snapshot.reading.periods[1].counters = {71, 66, 5, 4, 12, 53};
  platform::Console console;
  // Cleared before the colours are set, so the rest of the row keeps another attribute and the
  // coloured run ends after the five characters written.
  console.ClrScr();
  console.TextColor(30);  // 14 blinking
  console.TextBackground(4);
  console.Write("<b>&\x01");
  snapshot.reading.screens[0] = web::CellsOf(console);
  return snapshot;
}

TEST(WebJson, DocumentsKeepBoardTextAsTextAndMarkWhatIsUnknown) {
  const web::Snapshot snapshot = HostileSnapshot();
  const web::Freshness fresh{snapshot.taken_at + 3, true};

  json nodes = json::parse(web::NodesJson(snapshot, fresh));
  // The time the snapshot was taken, not the later one in fresh.
  EXPECT_EQ(nodes["as_of"], "2026-12-25T01:00:00+00:00");
  EXPECT_EQ(nodes["stale"], true);
  EXPECT_EQ(nodes["nodes"][0]["user"], "<script>alert(1)</script>\u2190[2J");
  EXPECT_EQ(nodes["nodes"][0]["status"], "Reading Messages");
  // Unknown texts are null and not empty strings, while the status code is still given as a
  // number.
  EXPECT_TRUE(nodes["nodes"][1]["user"].is_null());
  EXPECT_TRUE(nodes["nodes"][1]["status"].is_null());
  EXPECT_EQ(nodes["nodes"][1]["status_code"], 99);

  json calls = json::parse(web::CallsJson(snapshot, fresh));
  EXPECT_EQ(calls["calls"][0]["date"], "1995-11-18");
  EXPECT_EQ(calls["calls"][0]["time"], "21:47");
  EXPECT_EQ(calls["calls"][0]["name"], "A\u2022\"B");
  EXPECT_EQ(calls["calls"][0]["info"], "</pre>&amp;");
  // Date and time are judged apart, each null for its own impossible value.
  EXPECT_TRUE(calls["calls"][1]["date"].is_null());
  EXPECT_TRUE(calls["calls"][1]["time"].is_null());

  json statistics = json::parse(web::StatisticsJson(snapshot, fresh));
  // Period 0 was given no start, so it is null; period 1 joins its date and time with seconds of
  // 00 and no offset.
  EXPECT_TRUE(statistics["periods"]["today"]["since"].is_null());
  EXPECT_EQ(statistics["periods"]["sysop_session"]["since"], "1995-11-16T19:30:00");
  EXPECT_EQ(statistics["periods"]["sysop_session"]["downloads"], 53);
  EXPECT_EQ(statistics["periods"]["sysop_session"]["calls"], 71);
}

TEST(WebPage, BoardTextIsEscapedAndColoursAreClasses) {
  const web::Snapshot snapshot = HostileSnapshot();
  const std::string page = web::PageHtml(snapshot, web::ScreenId::Main, {snapshot.taken_at, false});
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"f14 b4 k\">&lt;b&gt;&amp;\u263a</span>"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("style="), std::string::npos);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(web::ColourClasses(0x07), "f7 b0");
  EXPECT_EQ(web::ColourClasses(0x1F), "f15 b1");
  // 0xF8 splits into the low four bits, foreground 8, the next three, background 7, and the top
  // bit, which gives the class k.
  EXPECT_EQ(web::ColourClasses(0xF8), "f8 b7 k");
}

TEST(WebFault, TheErrorDocumentHasTheCodeAndTheLines) {
  web::Snapshot snapshot;
  snapshot.reading.faults.fill(
      web::Fault{2, {"READ Error 100 on file USER.SL2", "I/O Error Code = 100"}});
  json error = json::parse(web::NodesJson(snapshot, {}));
  // The fault's lines are joined by a line end into one message. Within the raw string \n is
  // JSON's own escape; the real line break in it is only space between tokens.
  EXPECT_EQ(error, json::parse(R"({"error": {"code": 2, "message":
      "READ Error 100 on file USER.SL2\nI/O Error Code = 100"}})"));
  EXPECT_EQ(json::parse(web::StatisticsJson(snapshot, {})), error);
  EXPECT_EQ(json::parse(web::CallsJson(snapshot, {})), error);
  const std::string page = web::PageHtml(snapshot, web::ScreenId::Call, {});
  EXPECT_NE(page.find("READ Error 100 on file USER.SL2</span>\n<span class=\"f7 b0\">I/O Error"),
            std::string::npos)
      << page;
  const std::string metrics = web::MetricsText(snapshot, {}, {});
  EXPECT_NE(metrics.find("orvane_snapshot_failed 1\n"), std::string::npos);
  EXPECT_NE(metrics.find("orvane_snapshot_fault_code 2\n"), std::string::npos);
  // The activity series are left out on a fault, since zeros would read as counts.
  EXPECT_EQ(metrics.find("orvane_board_activity"), std::string::npos);
}

// The documents and events are written as text, not built through the JSON library: each must
// be what the library makes of the same values, byte for byte, for text that JSON and the code
// page make hard. What follows builds them the library's way.
json ReferenceRuns(const web::ScreenCells& cells, int row) {
  json runs = json::array();
  // No cell has attribute -1, so the first cell opens a run and runs.back() below has something to
  // add to. Cells A and B on 0x07 followed by C on 0x1F give [["f7 b0","AB"],["f15 b1","C"]].
  int attribute = -1;
  for (int column = 0; column < platform::Console::kColumns; ++column) {
    const platform::Cell& cell = cells[row * platform::Console::kColumns + column];
    if (cell.attribute != attribute) runs.push_back({web::ColourClasses(cell.attribute), ""});
    attribute = cell.attribute;
    runs.back()[1] = runs.back()[1].get<std::string>() +
                     web::BoardText(std::string(1, static_cast<char>(cell.character)));
  }
  return runs;
}

json ReferencePeriod(const web::Period& period) {
  // Stays null unless date and time are both there and both possible: period 2 of TrickySnapshot
  // has the time 0:00 but the date 29 February 1999, and so no start.
  json record = {{"since", nullptr}};
  if (period.since_date && period.since_time && web::IsoDate(*period.since_date) &&
      web::IsoTime(*period.since_time))
    record["since"] =
        *web::IsoDate(*period.since_date) + "T" + *web::IsoTime(*period.since_time) + ":00";
  for (int counter = 0; counter < web::kCounterCount; ++counter)
    record[web::kCounterNames[counter]] = period.counters[counter];
  return record;
}

json Nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json ReferenceCall(const web::Call& call) {
  return {{"date", Nullable(web::IsoDate(call.date))},
          {"time", Nullable(web::IsoTime(call.time))},
          {"name", web::BoardText(call.name)},
          {"info", web::BoardText(call.info)}};
}

json ReferenceNode(const web::Node& node) {
  return {{"node", node.number},
          {"user", node.user ? json(web::BoardText(*node.user)) : json(nullptr)},
          {"status_code", node.status_code},
          {"status", node.status ? json(web::BoardText(*node.status)) : json(nullptr)}};
}

json ReferenceError(const web::Fault& fault) {
  return {{"code", fault.code}, {"message", web::FaultMessage(fault)}};
}

// The whole snapshot as an event.
json ReferenceEvent(const web::Snapshot& snapshot, const web::EventStatus& status) {
  const web::BoardReading& reading = snapshot.reading;
  json event = {{"sequence", snapshot.sequence},
                {"status", status.text},
                {"stale", status.stale},
                {"fault", !snapshot.ok()}};
  for (int screen = 0; screen < web::kScreenCount; ++screen) {
    // The index creates the screen's entry and part refers to it in place, so what is set below
    // lands in event.
    json& part = event["screens"][web::kScreenNames[screen]];
    if (const std::optional<web::Fault>& fault = reading.faults[screen]) {
      json lines = json::array();
      // Each line becomes a row of one run. json::array is spelled out because a braced list
      // holding one pair that begins with a string would become an object.
      for (const std::string& line : fault->lines)
        lines.push_back(json::array({json::array({"f7 b0", web::BoardText(line)})}));
      part = {{"fault", {{"code", fault->code}, {"lines", lines}}}};
      continue;
    }
    // Row numbers are object keys, and so text; a change can then name one row alone.
    for (int row = 0; row < platform::Console::kRows; ++row)
      part["rows"][std::to_string(row)] = ReferenceRuns(reading.screens[screen], row);
  }
  const auto api = [&](web::ScreenId screen, const json& records) {
    // A screen with a fault gives its error in place of its records; the other parts stay as they
    // are.
    const std::optional<web::Fault>& fault = reading.FaultOf(screen);
    return fault ? json{{"error", ReferenceError(*fault)}} : records;
  };
  // calls and nodes get their kinds here, so that with no records they come out as [] and {} and
  // not as null.
  json periods, calls = json::array(), nodes = json::object();
  for (int period = 0; period < web::kPeriodCount; ++period)
    periods[web::kPeriodNames[period]] = ReferencePeriod(reading.periods[period]);
  for (const web::Call& call : reading.calls) calls.push_back(ReferenceCall(call));
  // Keyed by place in the list and not by node number: node -3 of TrickySnapshot stands under "2".
  for (std::size_t place = 0; place < reading.nodes.size(); ++place)
    nodes[std::to_string(place)] = ReferenceNode(reading.nodes[place]);
  event["api"] = {
      {"statistics", api(web::ScreenId::Main, {{"periods", periods}})},
      {"calls", api(web::ScreenId::Call, {{"calls", calls}})},
      {"nodes", api(web::ScreenId::Node, {{"count", reading.nodes.size()}, {"nodes", nodes}})}};
  return event;
}

json ReferenceDocument(const web::Snapshot& snapshot, const web::Freshness& freshness,
                       web::ScreenId screen) {
  // On a fault the error is the whole document, without as_of or stale.
  if (const std::optional<web::Fault>& fault = snapshot.reading.FaultOf(screen))
    return {{"error", ReferenceError(*fault)}};
  json document = {{"as_of", web::IsoDateTime(snapshot.taken_at, snapshot.utc_offset_seconds)},
                   {"stale", freshness.stale}};
  const web::BoardReading& reading = snapshot.reading;
  if (screen == web::ScreenId::Main) {
    for (int period = 0; period < web::kPeriodCount; ++period)
      document["periods"][web::kPeriodNames[period]] = ReferencePeriod(reading.periods[period]);
  } else if (screen == web::ScreenId::Call) {
    // Set first so that no calls gives an empty array; without it the key would be missing.
    document["calls"] = json::array();
    for (const web::Call& call : reading.calls) document["calls"].push_back(ReferenceCall(call));
  } else {
    document["nodes"] = json::array();
    for (const web::Node& node : reading.nodes) document["nodes"].push_back(ReferenceNode(node));
  }
  return document;
}

// Every byte of the code page, the quote, the backslash and the line end in every text; a
// screen of every character on every attribute.
web::Snapshot TrickySnapshot() {
  web::Snapshot snapshot = HostileSnapshot();
  // The highest unsigned 64-bit value: written as a signed number it would come out as -1.
  snapshot.sequence = 18446744073709551615u;
  snapshot.utc_offset_seconds = -(9 * 3600 + 1800);
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  // The length is given because the text has a NUL in it, where a plain literal would end.
  const std::string quoted = std::string("\"\\\x00\x08\x0c\n\r\t/\x7f\xff", 12);
  snapshot.reading.calls.push_back({{0, 2, 29}, {0, 0}, every, quoted});
  snapshot.reading.nodes.push_back({-3, quoted, 255, every});
  // The lowest int is written in two steps because 2147483648 does not fit an int.
  snapshot.reading.periods[0].counters = {-2147483647 - 1, 2147483647, 0, -1, 1, 10};
  snapshot.reading.periods[2].since_date = BoardDate{99, 2, 29};
  snapshot.reading.periods[2].since_time = BoardTime{0, 0};
  // Characters change at each cell and attributes at every seventh, so a row can begin within a
  // run: row 1 starts at cell 80, the fourth cell of attribute 11, and its first run has four
  // cells. Attribute 255 is reached at cell 1785.
  for (std::size_t cell = 0; cell < snapshot.reading.screens[1].size(); ++cell)
    snapshot.reading.screens[1][cell] = {static_cast<std::uint8_t>(cell % 256),
                                         static_cast<std::uint8_t>(cell / 7 % 256)};
  // Fifteen nodes in all take the places to two digits. The library sorts object keys as text, so
  // the event must write "10" to "14" between "1" and "2".
  for (int node = 0; node < 12; ++node)
    snapshot.reading.nodes.push_back({node + 10, std::nullopt, 0, std::nullopt});
  return snapshot;
}

TEST(WebJson, DocumentsAndEventsAreWhatTheJsonLibraryWritesOfTheSameValues) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  const web::Fault fault{-7, {every, "\"quoted\" \\ back", ""}};
  struct Case {
    const char* name;
    std::vector<web::ScreenId> failed;
  };
  const Case kCases[] = {{"drawn", {}},
                         {"main fails", {web::ScreenId::Main}},
                         {"call and node fail", {web::ScreenId::Call, web::ScreenId::Node}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    web::Snapshot snapshot = TrickySnapshot();
    for (web::ScreenId screen : c.failed) snapshot.reading.faults[static_cast<int>(screen)] = fault;
    const web::Freshness freshness{snapshot.taken_at + 9, true};
    const std::pair<std::string, web::ScreenId> documents[] = {
        {web::StatisticsJson(snapshot, freshness), web::ScreenId::Main},
        {web::CallsJson(snapshot, freshness), web::ScreenId::Call},
        {web::NodesJson(snapshot, freshness), web::ScreenId::Node}};
    for (const auto& [text, screen] : documents) {
      // Two checks: parsing compares the values, and dumping the parsed text again compares the
      // bytes, which catches a space, an escape in another form or keys out of order that parsing
      // would hide.
      EXPECT_EQ(json::parse(text), ReferenceDocument(snapshot, freshness, screen)) << text;
      EXPECT_EQ(json::parse(text).dump(), text);
    }
    // The status line is the server's own, but any UTF-8 in it goes out as text.
    const web::EventStatus status{"\x01\x1f\b\f\r\t\"\\ \u2302 \xf0\x9f\x98\x80", true};
    const std::string event = web::EventJson(nullptr, snapshot, status);
    EXPECT_EQ(json::parse(event), ReferenceEvent(snapshot, status));
    EXPECT_EQ(json::parse(event).dump(), event);
    EXPECT_NE(event.find("\"\\u0001\\u001f\\b\\f\\r\\t\\\"\\\\ \u2302 \xf0\x9f\x98\x80\""),
              std::string::npos)
        << event;
    // A change: the library's form too, with its keys in order.
    web::Snapshot after = snapshot;
    // Row 2, column 5 goes from 0x17 to 0x96, which splits the run it stood in. One changed cell
    // is enough to send its whole row again.
    after.reading.screens[1][2 * 80 + 5].attribute ^= 0x81;
    after.reading.screens[1][11 * 80].character = '"';
    after.reading.nodes[9].user = "\\";
    after.reading.periods[3].counters[5] = 3;
    const std::string change = web::EventJson(&snapshot, after, {"now", false});
    EXPECT_EQ(json::parse(change).dump(), change);
    // A change names only what differs, beside the four keys that the whole event has too.
    json expected = {
        {"sequence", after.sequence}, {"status", "now"}, {"stale", false}, {"fault", !after.ok()}};
    // A screen with the same fault in both snapshots has no change to tell, whatever happened to
    // its rows and records; with the call and node screens failing, "screens" is missing
    // altogether.
    if (!after.reading.faults[1])
      expected["screens"]["call"]["rows"] = {{"2", ReferenceRuns(after.reading.screens[1], 2)},
                                             {"11", ReferenceRuns(after.reading.screens[1], 11)}};
    // The count goes with a changed node even though it is the same as before.
    if (!after.reading.faults[2])
      expected["api"]["nodes"] = {{"count", after.reading.nodes.size()},
                                  {"nodes", {{"9", ReferenceNode(after.reading.nodes[9])}}}};
    // A changed period is sent as its whole record, not as the one counter.
    if (!after.reading.faults[0])
      expected["api"]["statistics"]["periods"]["install"] =
          ReferencePeriod(after.reading.periods[3]);
    EXPECT_EQ(json::parse(change), expected);
  }
  EXPECT_EQ(json::parse(web::ErrorJson(fault)), (json{{"error", ReferenceError(fault)}}));
}

// A snapshot's documents are partly those of the snapshot before it, where its screens and
// records are the same: each must be what it would be made from nothing.
TEST(WebDocuments, DocumentsTakenFromTheSnapshotBeforeAreTheOnesMadeAnew) {
  struct Case {
    const char* what;
    std::function<void(web::Snapshot&)> change;
  };
  const web::Fault fault{2, {"READ Error 100 on file USER.SL2", "I/O Error Code = 100"}};
  // Each change is made to a copy of the earlier snapshot, so what it leaves alone may be reused.
  // The second and the offset leave the records alike but alter as_of; a node's user alone alters
  // the nodes document but not the counts by status.
  const std::vector<Case> kCases = {
      {"nothing", [](web::Snapshot&) {}},
      {"the second", [](web::Snapshot& s) { s.taken_at += 1; }},
      {"the offset from UTC", [](web::Snapshot& s) { s.utc_offset_seconds = 3600; }},
      {"a cell of each screen",
       [](web::Snapshot& s) {
         for (web::ScreenCells& cells : s.reading.screens) cells[1999].attribute = 0x1e;
       }},
      {"the call log's fault", [&](web::Snapshot& s) { s.reading.faults[1] = fault; }},
      {"every screen's fault", [&](web::Snapshot& s) { s.reading.faults.fill(fault); }},
      {"a period", [](web::Snapshot& s) { s.reading.periods[3].counters[2] += 1; }},
      {"a call", [](web::Snapshot& s) { s.reading.calls[1].info = "\"new\""; }},
      {"a node", [](web::Snapshot& s) { s.reading.nodes[0].status = "Logging In"; }},
      {"a node's user alone", [](web::Snapshot& s) { s.reading.nodes[0].user = "Somebody Else"; }},
      {"a node more",
       [](web::Snapshot& s) {
         s.reading.nodes.push_back({3, "C", 0, "<"});
       }},
  };
  // The second round starts from a snapshot whose node screen failed, so some of the documents to
  // take from are error documents.
  for (bool failed : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (failed ? ", from a snapshot failing" : ""));
      web::Snapshot before = TrickySnapshot();
      if (failed) before.reading.faults[2] = fault;
      // The earlier snapshot must carry its own documents before it is passed on below. The copy
      // made next drops them, so that they cannot stand in for its own rendering.
      before.fresh = web::RenderFresh(before);
      web::Snapshot now = before;
      now.fresh = {};
      ++now.sequence;
      c.change(now);
      // The same snapshot with and without its predecessor: a part wrongly taken over differs
      // between the two.
      const web::RenderedDocuments taken = web::RenderFresh(now, &before);
      const web::RenderedDocuments anew = web::RenderFresh(now);
      EXPECT_EQ(taken.statistics, anew.statistics);
      EXPECT_EQ(taken.calls, anew.calls);
      EXPECT_EQ(taken.nodes, anew.nodes);
      EXPECT_EQ(taken.metrics, anew.metrics);
      for (int screen = 0; screen < web::kScreenCount; ++screen)
        EXPECT_EQ(taken.pages[screen], anew.pages[screen]) << screen;
    }
  }
}

// The lines of a metrics text that start with `prefix`, whole.
std::vector<std::string> LinesOf(const std::string& metrics, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(metrics);
  // Keeps the order of the text and drops the line ends. A prefix should run to the brace or the
  // blank: "orvane_screen_fault" alone would also match orvane_screen_fault_code.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) lines.push_back(line);
  return lines;
}

// Which screens failed is told by a label, and each drawn screen keeps its own series.
TEST(WebMetrics, AScreensFaultIsItsOwnAndTheOtherScreensKeepTheirSeries) {
  using web::ScreenId;
  struct Case {
    std::vector<ScreenId> failed;
    std::vector<std::string> faults, codes;
    bool activity, nodes;
  };
  // Fault flags are given for all three screens, codes only for those that failed. Activity goes
  // with the main screen and node counts with the node screen, so a failed call log takes neither
  // away.
  const Case kCases[] = {
      {{}, {"{screen=\"main\"} 0", "{screen=\"call\"} 0", "{screen=\"node\"} 0"}, {}, true, true},
      {{ScreenId::Main},
       {"{screen=\"main\"} 1", "{screen=\"call\"} 0", "{screen=\"node\"} 0"},
       {"{screen=\"main\"} 100"},
       false,
       true},
      {{ScreenId::Call},
       {"{screen=\"main\"} 0", "{screen=\"call\"} 1", "{screen=\"node\"} 0"},
       {"{screen=\"call\"} 2"},
       true,
       true},
      {{ScreenId::Node},
       {"{screen=\"main\"} 0", "{screen=\"call\"} 0", "{screen=\"node\"} 1"},
       {"{screen=\"node\"} 0"},
       true,
       false},
      {{ScreenId::Main, ScreenId::Call, ScreenId::Node},
       {"{screen=\"main\"} 1", "{screen=\"call\"} 1", "{screen=\"node\"} 1"},
       {"{screen=\"main\"} 100", "{screen=\"call\"} 2", "{screen=\"node\"} 0"},
       false,
       false},
  };
  // Indexed by ScreenId. The node screen's code is 0, so that a fault has to be told by its
  // presence and not by a code other than 0.
  const web::Fault kFaultOf[web::kScreenCount] = {
      {100, {"Runtime error 100 at read of STATLOG.SL2."}},
      {2, {"READ Error 100 on file USER.SL2"}},
      {0, {"Error: File NODES.SL2 does not exists!"}}};
  for (const Case& c : kCases) {
    web::Snapshot snapshot = HostileSnapshot();
    std::string trace = "failed:";
    for (ScreenId screen : c.failed) {
      snapshot.reading.faults[static_cast<int>(screen)] = kFaultOf[static_cast<int>(screen)];
      trace += std::string(" ") + web::kScreenNames[static_cast<int>(screen)];
    }
    SCOPED_TRACE(trace);
    const std::string metrics = web::MetricsText(snapshot, {snapshot.taken_at, false}, {});
    std::vector<std::string> faults, codes;
    for (const std::string& line : c.faults) faults.push_back("orvane_screen_fault" + line);
    for (const std::string& line : c.codes) codes.push_back("orvane_screen_fault_code" + line);
    EXPECT_EQ(LinesOf(metrics, "orvane_screen_fault{"), faults) << metrics;
    EXPECT_EQ(LinesOf(metrics, "orvane_screen_fault_code{"), codes) << metrics;
    EXPECT_EQ(LinesOf(metrics, "orvane_snapshot_failed ").at(0),
              c.failed.empty() ? "orvane_snapshot_failed 0" : "orvane_snapshot_failed 1");
    // Four periods of six counters make 24 series; the install counts alone make the other six.
    EXPECT_EQ(LinesOf(metrics, "orvane_board_activity{").size(), c.activity ? 24u : 0u);
    EXPECT_EQ(LinesOf(metrics, "orvane_board_activity_since_install_total{").size(),
              c.activity ? 6u : 0u);
    EXPECT_EQ(LinesOf(metrics, "orvane_board_nodes{").empty(), !c.nodes);
  }
}

// Every status the node screen can show has its series, at 0 with no node in it, so that an
// alert on "no node waiting" can fire; a code the BBS does not define has one while it is shown.
TEST(WebMetrics, EveryNodeStateHasItsSeriesAndTheInstallCountsAreCounters) {
  web::Snapshot snapshot;
  snapshot.reading.nodes = {{1, std::string("A"), 4, std::string("Reading Messages")},
                            {2, std::string("B"), 4, std::string("Reading Messages")},
                            {3, std::string("C"), 200, std::string("Status 200")}};
  // Install counts have a family of their own; the 5 calls of period 0 must not appear there.
  snapshot.reading.periods[3].counters = {1234, 99, 7, 56, 8, 321};
  snapshot.reading.periods[0].counters = {5, 0, 0, 0, 0, 0};
  const std::string metrics = web::MetricsText(snapshot, {}, {});
  const std::vector<std::string> nodes = LinesOf(metrics, "orvane_board_nodes{");
  for (const char* line : {"orvane_board_nodes{status=\"Waiting...\"} 0",
                           "orvane_board_nodes{status=\"Reading Messages\"} 2",
                           "orvane_board_nodes{status=\"Status 200\"} 1",
                           "orvane_board_nodes{status=\"Using Main Program\"} 0",
                           "orvane_board_nodes{status=\"Logging In\"} 0",
                           "orvane_board_nodes{status=\"Downloading a File\"} 0",
                           "orvane_board_nodes{status=\"Not Available\"} 0"})
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), line), nodes.end()) << line << "\n" << metrics;
  // Nobody on, the BBS's 13 statuses, and the one shown by its number.
  EXPECT_EQ(nodes.size(), 15u) << metrics;

  snapshot.reading.nodes = {};
  EXPECT_NE(
      web::MetricsText(snapshot, {}, {}).find("orvane_board_nodes{status=\"Waiting...\"} 0\n"),
      std::string::npos);
  EXPECT_NE(metrics.find("# TYPE orvane_board_activity_since_install_total counter\n"),
            std::string::npos);
  EXPECT_EQ(LinesOf(metrics, "orvane_board_activity_since_install_total{"),
            (std::vector<std::string>{
                "orvane_board_activity_since_install_total{kind=\"calls\"} 1234",
                "orvane_board_activity_since_install_total{kind=\"messages\"} 99",
                "orvane_board_activity_since_install_total{kind=\"sysop_mail\"} 7",
                "orvane_board_activity_since_install_total{kind=\"new_users\"} 56",
                "orvane_board_activity_since_install_total{kind=\"uploads\"} 8",
                "orvane_board_activity_since_install_total{kind=\"downloads\"} 321"}));
}

// The node series go in the order of their label values, byte by byte, known states and those
// shown by number alike, each once: a status shows as a known one when its glyphs are that
// state's (a NUL shows as the blank), and a status that reads "Waiting..." counts with nobody on.
TEST(WebMetrics, NodeSeriesAreOneEachInTheOrderOfTheirLabels) {
  web::Snapshot snapshot;
  // Each node gets code 7, so its series can only come from the status text. No status means no
  // user either, which is how a node with nobody on looks.
  const auto node = [](int number, std::optional<std::string> status) {
    return web::Node{number, status ? std::optional<std::string>("U") : std::nullopt, 7, status};
  };
  snapshot.reading.nodes = {
      node(1, "Status 200"), node(2, "Aardvark"),          node(3, std::string("Logging\0In", 10)),
      node(4, "Logging In"), node(5, std::nullopt),        node(6, "Waiting..."),
      node(7, "Zzz"),        node(8, "Say \"hi\" \\ now"), node(9, "\x82t"),
      node(10, "Status 200")};
  // Uppercase sorts before lowercase, so "Using Sysop Program" comes before "Using a Door
  // Program", and the two UTF-8 bytes of é, both above 0x7F, put it after "Zzz". Each 2 is a
  // merge: nodes 3 and 4, nodes 1 and 10, nodes 5 and 6. Quotes and backslashes are escaped in the
  // label.
  EXPECT_EQ(LinesOf(web::BoardMetrics(snapshot), "orvane_board_nodes{"),
            (std::vector<std::string>{
                "orvane_board_nodes{status=\"Aardvark\"} 1",
                "orvane_board_nodes{status=\"Chatting with SYSOP\"} 0",
                "orvane_board_nodes{status=\"Downloading a File\"} 0",
                "orvane_board_nodes{status=\"Entering a Message\"} 0",
                "orvane_board_nodes{status=\"In Chat Mode\"} 0",
                "orvane_board_nodes{status=\"Logging In\"} 2",
                "orvane_board_nodes{status=\"Logging Off\"} 0",
                "orvane_board_nodes{status=\"Not Available\"} 0",
                "orvane_board_nodes{status=\"Reading Messages\"} 0",
                "orvane_board_nodes{status=\"Say \\\"hi\\\" \\\\ now\"} 1",
                "orvane_board_nodes{status=\"Status 200\"} 2",
                "orvane_board_nodes{status=\"Uploading a File\"} 0",
                "orvane_board_nodes{status=\"Using Files System\"} 0",
                "orvane_board_nodes{status=\"Using Main Program\"} 0",
                "orvane_board_nodes{status=\"Using Sysop Program\"} 0",
                "orvane_board_nodes{status=\"Using a Door Program\"} 0",
                "orvane_board_nodes{status=\"Waiting...\"} 2",
                "orvane_board_nodes{status=\"Zzz\"} 1",
                "orvane_board_nodes{status=\"\u00e9t\"} 1",
            }));
}

// orvane-web(1) names every family, with its type and its labels, and no family that is not
// served.
TEST(WebMetrics, TheManualPageListsEveryFamilyWithItsTypeAndLabels) {
  std::ifstream file(ORVANE_WEB_MANUAL);
  ASSERT_TRUE(file) << ORVANE_WEB_MANUAL;
  std::map<std::string, std::string> entries;  // name: its line of the page
  // An entry line begins \fBname\fR: the three characters of \fB are skipped and the name runs to
  // \fR. The line is kept whole, since type and labels are looked up in it.
  for (std::string line; std::getline(file, line);)
    if (line.starts_with("\\fBorvane_")) entries[line.substr(3, line.find("\\fR") - 3)] = line;

  web::Snapshot good = HostileSnapshot();
  web::Snapshot failed = HostileSnapshot();
  failed.reading.faults.fill(web::Fault{2, {"READ Error 100 on file USER.SL2"}});
  web::ServerFigures figures;
  figures.requests = {{"/metrics", 200, 1}};
  std::set<std::string> served;
  // One snapshot does not serve all families: the activity series vanish on a fault, and the
  // screens' fault codes appear only with one.
  for (const web::Snapshot* snapshot : {&good, &failed}) {
    const std::string metrics = web::MetricsText(*snapshot, {}, figures);
    std::istringstream in(metrics);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("# TYPE ")) {
        std::istringstream words(line.substr(7));
        std::string name, type;
        words >> name >> type;
        served.insert(name);
        // This must come before entries[name], which would add an empty entry for a missing name.
        ASSERT_TRUE(entries.contains(name)) << name << " is not in the manual page";
        EXPECT_NE(entries[name].find("(" + type + ")"), std::string::npos) << entries[name];
        continue;
      }
      if (line.starts_with("#")) continue;
      const std::size_t brace = line.find('{');
      if (brace == std::string::npos) continue;
      const std::string name = line.substr(0, brace);
      // Steps over name="value" pairs up to the closing brace. In {path="/x",code="200"} it takes
      // path, jumps past the second quote after the equals sign, skips the comma and takes code.
      // Label values here must hold no quote, even an escaped one, as the first after the opening
      // quote is taken as the end.
      for (std::size_t at = brace + 1; at < line.size() && line[at] != '}';) {
        const std::size_t equals = line.find('=', at);
        const std::string label = line.substr(at, equals - at);
        EXPECT_NE(entries[name].find("\\fI" + label + "\\fR"), std::string::npos)
            << name << " lacks its label " << label << ": " << entries[name];
        at = line.find('"', line.find('"', equals) + 1) + 1;
        if (line[at] == ',') ++at;
      }
    }
  }
  // The other direction: an entry that neither snapshot served has no place on the page.
  for (const auto& [name, line] : entries) EXPECT_TRUE(served.contains(name)) << line;
}

}  // namespace
