// What orvane-web sends, from snapshots made here: dates by the century rule, board text
// through the code page, JSON and HTML that keep hostile text as text, the error document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
  snapshot.reading.fault =
      web::Fault{2, {"READ Error 100 on file USER.SL2", "I/O Error Code = 100"}};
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

}  // namespace
