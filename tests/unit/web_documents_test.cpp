// What orvane-web sends, from snapshots made here: dates by the century rule, board text
// through the code page, JSON and HTML that keep hostile text as text, the error document.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
  EXPECT_EQ(web::IsoTime({24, 0}), std::nullopt);
  EXPECT_EQ(web::IsoTime({12, 60}), std::nullopt);
}

TEST(WebDates, WallClockInstantsCarryTheirOffset) {
  EXPECT_EQ(web::IsoDateTime(0, 0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(web::IsoDateTime(1798160400, 3600), "2026-12-25T02:00:00+01:00");
  EXPECT_EQ(web::IsoDateTime(1798160400, -(5 * 3600 + 1800)), "2026-12-24T19:30:00-05:30");
  EXPECT_EQ(web::IsoDateTime(951782400, 0), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(web::IsoDateTime(-1, 0), "1969-12-31T23:59:59+00:00");
}

TEST(WebText, EveryByteBecomesItsGlyphNeverAControl) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string text = web::BoardText(all);
  for (char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
  EXPECT_EQ(web::BoardText("\x01\x1b\x7f\xba"), "\u263a\u2190\u2302\u2551");
}

web::Snapshot HostileSnapshot() {
  web::Snapshot snapshot;
  snapshot.sequence = 7;
  snapshot.taken_at = 1798160400;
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
  EXPECT_EQ(nodes["as_of"], "2026-12-25T01:00:00+00:00");
  EXPECT_EQ(nodes["stale"], true);
  EXPECT_EQ(nodes["nodes"][0]["user"], "<script>alert(1)</script>\u2190[2J");
  EXPECT_EQ(nodes["nodes"][0]["status"], "Reading Messages");
  EXPECT_TRUE(nodes["nodes"][1]["user"].is_null());
  EXPECT_TRUE(nodes["nodes"][1]["status"].is_null());
  EXPECT_EQ(nodes["nodes"][1]["status_code"], 99);

  json calls = json::parse(web::CallsJson(snapshot, fresh));
  EXPECT_EQ(calls["calls"][0]["date"], "1995-11-18");
  EXPECT_EQ(calls["calls"][0]["time"], "21:47");
  EXPECT_EQ(calls["calls"][0]["name"], "A\u2022\"B");
  EXPECT_EQ(calls["calls"][0]["info"], "</pre>&amp;");
  EXPECT_TRUE(calls["calls"][1]["date"].is_null());
  EXPECT_TRUE(calls["calls"][1]["time"].is_null());

  json statistics = json::parse(web::StatisticsJson(snapshot, fresh));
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
  EXPECT_EQ(web::ColourClasses(0xF8), "f8 b7 k");
}

TEST(WebFault, TheErrorDocumentHasTheCodeAndTheLines) {
  web::Snapshot snapshot;
  snapshot.reading.faults.fill(
      web::Fault{2, {"READ Error 100 on file USER.SL2", "I/O Error Code = 100"}});
  json error = json::parse(web::NodesJson(snapshot, {}));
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
  EXPECT_EQ(metrics.find("orvane_board_activity"), std::string::npos);
}

// The lines of a metrics text that start with `prefix`, whole.
std::vector<std::string> LinesOf(const std::string& metrics, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(metrics);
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

// orvane-web(1) names every family, with its type and its labels, and no family that is not
// served.
TEST(WebMetrics, TheManualPageListsEveryFamilyWithItsTypeAndLabels) {
  std::ifstream file(ORVANE_WEB_MANUAL);
  ASSERT_TRUE(file) << ORVANE_WEB_MANUAL;
  std::map<std::string, std::string> entries;  // name: its line of the page
  for (std::string line; std::getline(file, line);)
    if (line.starts_with("\\fBorvane_")) entries[line.substr(3, line.find("\\fR") - 3)] = line;

  web::Snapshot good = HostileSnapshot();
  web::Snapshot failed = HostileSnapshot();
  failed.reading.faults.fill(web::Fault{2, {"READ Error 100 on file USER.SL2"}});
  web::ServerFigures figures;
  figures.requests = {{"/metrics", 200, 1}};
  std::set<std::string> served;
  for (const web::Snapshot* snapshot : {&good, &failed}) {
    const std::string metrics = web::MetricsText(*snapshot, {}, figures);
    std::istringstream in(metrics);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("# TYPE ")) {
        std::istringstream words(line.substr(7));
        std::string name, type;
        words >> name >> type;
        served.insert(name);
        ASSERT_TRUE(entries.contains(name)) << name << " is not in the manual page";
        EXPECT_NE(entries[name].find("(" + type + ")"), std::string::npos) << entries[name];
        continue;
      }
      if (line.starts_with("#")) continue;
      const std::size_t brace = line.find('{');
      if (brace == std::string::npos) continue;
      const std::string name = line.substr(0, brace);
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
  for (const auto& [name, line] : entries) EXPECT_TRUE(served.contains(name)) << line;
}

}  // namespace
