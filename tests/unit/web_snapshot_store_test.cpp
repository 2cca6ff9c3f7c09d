// orvane-web's snapshot store on a clock of the test's own: when a snapshot is stale, and the
// stale answers made once a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "web/snapshot_store.h"

namespace {

using Clock = web::SnapshotStore::Clock;
using std::chrono::milliseconds;

// A moment far from the clock's epoch, where the store's "none" lies.
const Clock::time_point kStart = Clock::time_point(std::chrono::hours(1000));

web::BoardReading ReadingWithRefresh(std::int16_t refresh) {
  web::BoardReading reading;
  reading.refresh = refresh;
  return reading;
}

// What happened before the moment asked about, in milliseconds from kStart.
struct Case {
  const char* what;
  std::optional<int> published;  // a snapshot published then, of the settings' `refresh`
  std::int16_t refresh;
  std::optional<int> reading_started, reading_ended;  // a reading under way from, until
  int now;
  bool stale;
};

TEST(WebStaleness, AReadingHeldUpOrASnapshotPastItsRefreshIsStale) {
  const Case kCases[] = {
      {"nothing yet", std::nullopt, 10, std::nullopt, std::nullopt, 60000, false},
      {"the first reading under way", std::nullopt, 10, 0, std::nullopt, 999, false},
      {"the first reading held up", std::nullopt, 10, 0, std::nullopt, 1000, true},
      {"a reading just begun", 0, 10, 5000, std::nullopt, 5000, false},
      {"a reading under way for less than a second", 0, 10, 5000, std::nullopt, 5999, false},
      {"a reading under way for a second", 0, 10, 5000, std::nullopt, 6000, true},
      {"a reading held up long, then ended", 0, 10, 1000, 9000, 9500, false},
      {"within Refresh and the slack", 0, 10, std::nullopt, std::nullopt, 12000, false},
      {"past Refresh and the slack", 0, 10, std::nullopt, std::nullopt, 12001, true},
      {"a Refresh of 30", 0, 30, std::nullopt, std::nullopt, 32000, false},
      {"past a Refresh of 30", 0, 30, std::nullopt, std::nullopt, 32001, true},
      {"a Refresh of 0 counts as 1", 0, 0, std::nullopt, std::nullopt, 3001, true},
      {"within a Refresh of 0 counted as 1", 0, 0, std::nullopt, std::nullopt, 3000, false},
      {"a reading long over, the snapshot new", 20000, 10, 0, 19000, 21000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Clock::time_point now = kStart;
    web::SnapshotStore store([&] { return now; });
    auto at = [&](int milliseconds_in) { now = kStart + milliseconds(milliseconds_in); };
    // The events in the order of their moments.
    struct Event {
      std::optional<int> when;
      std::function<void()> act;
    };
    Event events[] = {
        {c.reading_started, [&] { store.ReadingStarted(); }},
        {c.reading_ended, [&] { store.ReadingEnded(); }},
        {c.published, [&] { store.Publish(ReadingWithRefresh(c.refresh), 0, 0, 0); }},
    };
    std::sort(std::begin(events), std::end(events),
              [](const Event& a, const Event& b) { return a.when < b.when; });
    for (const Event& event : events)
      if (event.when) {
        at(*event.when);
        event.act();
      }
    EXPECT_EQ(store.Stale(kStart + milliseconds(c.now)), c.stale);
    at(c.now);
    EXPECT_EQ(store.Serve(0).freshness.stale, c.stale) << "as a request sees it";
  }
}

TEST(WebStaleness, TheLongestGapIsTheRefreshOfTheSnapshotServed) {
  web::SnapshotStore store;
  EXPECT_EQ(store.LongestGap(), std::chrono::seconds(10)) << "the default before any reading";
  for (const auto& [refresh, gap] : {std::pair{1, 1}, {0, 1}, {-5, 1}, {45, 45}}) {
    store.Publish(ReadingWithRefresh(static_cast<std::int16_t>(refresh)), 0, 0, 0);
    EXPECT_EQ(store.LongestGap(), std::chrono::seconds(gap)) << refresh;
  }
}

// Stale answers say their age to the second, so each second has its own; within one they are
// made once and shared.
TEST(WebStaleness, StaleDocumentsAreMadeOncePerSnapshotAndSecond) {
  Clock::time_point now = kStart;
  web::SnapshotStore store([&] { return now; });
  EXPECT_EQ(store.Serve(100).documents, nullptr) << "nothing before the first reading";
  const web::SnapshotPointer first = store.Publish(ReadingWithRefresh(1), 90, 0, 0);
  web::Served fresh = store.Serve(91);
  EXPECT_FALSE(fresh.freshness.stale);
  EXPECT_EQ(fresh.documents.get(), &first->fresh) << "a fresh snapshot's own documents";

  now = kStart + std::chrono::seconds(10);
  web::Served stale = store.Serve(100);
  ASSERT_TRUE(stale.freshness.stale);
  EXPECT_EQ(stale.snapshot, first);
  EXPECT_NE(stale.documents->pages[0].find("(stale: 10 s old)"), std::string::npos);
  EXPECT_NE(stale.documents->nodes.find("\"stale\":true"), std::string::npos);
  EXPECT_EQ(store.Serve(100).documents, stale.documents) << "the same second";
  web::Served later = store.Serve(101);
  EXPECT_NE(later.documents, stale.documents) << "the next second";
  EXPECT_NE(later.documents->pages[0].find("(stale: 11 s old)"), std::string::npos);

  // A newer snapshot that is stale at once in the same second has documents of its own.
  store.ReadingStarted();
  const web::SnapshotPointer second = store.Publish(ReadingWithRefresh(1), 95, 0, 0);
  now += std::chrono::seconds(2);
  web::Served newer = store.Serve(101);
  ASSERT_TRUE(newer.freshness.stale);
  EXPECT_EQ(newer.snapshot, second);
  EXPECT_NE(newer.documents, later.documents);
  EXPECT_NE(newer.documents->pages[0].find("(stale: 6 s old)"), std::string::npos);
}

// Each route's counter of requests is there before its first request, at 0.
TEST(WebRequestCounts, EveryRouteIsCountedFromZero) {
  web::SnapshotStore store;
  store.CountRequest("/api/v1/nodes", 200);
  store.CountRequest("/api/v1/nodes", 503);
  std::map<std::pair<std::string, int>, std::uint64_t> counts;
  for (const web::ServerFigures::Count& count : store.Figures().requests)
    counts[{count.route, count.status}] = count.count;
  const std::map<std::pair<std::string, int>, std::uint64_t> kExpected = {
      {{"/", 200}, 0},
      {{"/api/v1/statistics", 200}, 0},
      {{"/api/v1/calls", 200}, 0},
      {{"/api/v1/nodes", 200}, 1},
      {{"/api/v1/nodes", 503}, 1},
      {{"/api/v1/events", 200}, 0},
      {{"/metrics", 200}, 0},
      {{"/healthz", 200}, 0},
      {{"asset", 200}, 0},
      {{"asset", 204}, 0},
      {{"other", 404}, 0},
  };
  EXPECT_EQ(counts, kExpected);
}

}  // namespace
