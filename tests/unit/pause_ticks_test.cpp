#include "bbslib/pause_ticks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bbslib/multitasker.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "platform/signals.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_machine.h"
#include "tests/support/scoped_program.h"
#include "tests/support/scripted_clock.h"

namespace {

using bbslib::kDelayBiosClock;
using bbslib::kDelayDosTime;
using bbslib::kDelayTickCounter;
using testing_support::BiosReading;
using testing_support::FakeHost;
using testing_support::HostCall;
using testing_support::ScopedProgram;
using testing_support::ScriptedClock;

// One wait against a clock whose readings are scripted: the wait must read its script to the
// end and no further. -1: not looked at.
struct ScriptedCase {
  const char* what;
  std::uint8_t method;
  std::int16_t ticks;
  std::vector<BiosReading> bios = {};
  std::vector<std::uint8_t> hundredths = {};
  std::vector<std::uint32_t> counts = {};
  int releases = -1;
  int edge_idles = -1;                                      // readings that found no change yet
  int host_calls = -1;                                      // everything the host was asked
  std::optional<std::vector<int>> days_set = std::nullopt;  // days the date was set to, in order
};

constexpr std::uint32_t kDay = platform::kTicksPerDay;

const ScriptedCase kScriptedCases[] = {
    // 9 ticks are 49 hundredths, counted from the edge at 11.
    {.what = "dos time counts hundredths from the first change",
     .method = kDelayDosTime,
     .ticks = 9,
     .hundredths = {10, 10, 11, 30, 59, 60},
     .releases = 3,
     .edge_idles = 1},
    // 2 ticks are 11 hundredths: 95 at the edge and 3 next count as 8, then 3 more.
    {.what = "dos time across a change of second",
     .method = kDelayDosTime,
     .ticks = 2,
     .hundredths = {94, 95, 3, 5, 6},
     .releases = 3},
    {.what = "tick counter ends nine ticks past the edge",
     .method = kDelayTickCounter,
     .ticks = 9,
     .counts = {1000, 1001, 1005, 1009, 1010},
     .releases = 3},
    // Edge 3 ticks before midnight; after the restart 2 + 3 = 5 have passed, then 6 + 3 = 9.
    {.what = "tick counter across midnight counts the ticks before the restart",
     .method = kDelayTickCounter,
     .ticks = 9,
     .counts = {kDay - 4, kDay - 3, kDay - 1, 2, 6},
     .releases = 3},
    {.what = "bios clock counts the low word",
     .method = kDelayBiosClock,
     .ticks = 9,
     .bios = {{100}, {101}, {105}, {109}, {110}},
     .releases = 3,
     .days_set = std::vector<int>{}},
    {.what = "bios clock across a wrap of the low word",  // 6 + 3 = 9 ticks
     .method = kDelayBiosClock,
     .ticks = 9,
     .bios = {{65529}, {65530}, {3}},
     .releases = 1},
    // The day's last count is 0x1800AF, low word 175: from 170, 5 ticks to the restart, then 4.
    {.what = "bios clock at midnight counts the skipped ticks and moves the date on",
     .method = kDelayBiosClock,
     .ticks = 9,
     .bios = {{169}, {170}, {3, true}},
     .releases = 1,
     .days_set = std::vector<int>{23}},
    {.what = "bios clock midnight while waiting for the edge moves the date on too",
     .method = kDelayBiosClock,
     .ticks = 9,
     .bios = {{175}, {0, true}, {9}},
     .days_set = std::vector<int>{23}},
    // 65000 ticks in one pass: the remaining count must not wrap back to a positive value.
    {.what = "bios clock gap longer than the count ends the wait",
     .method = kDelayBiosClock,
     .ticks = 9,
     .bios = {{0}, {1}, {65001}}},
    // A count of 0 or less waits for the edge and releases once.
    {.what = "bios clock, 0 ticks",
     .method = kDelayBiosClock,
     .ticks = 0,
     .bios = {{7}, {8}, {8}},
     .releases = 1},
    {.what = "dos time, 0 ticks",
     .method = kDelayDosTime,
     .ticks = 0,
     .hundredths = {7, 8, 8},
     .releases = 1},
    {.what = "tick counter, 0 ticks",
     .method = kDelayTickCounter,
     .ticks = 0,
     .counts = {7, 8, 8},
     .releases = 1},
    {.what = "bios clock, -5 ticks",
     .method = kDelayBiosClock,
     .ticks = -5,
     .bios = {{7}, {8}, {8}},
     .releases = 1},
    {.what = "dos time, -5 ticks",
     .method = kDelayDosTime,
     .ticks = -5,
     .hundredths = {7, 8, 8},
     .releases = 1},
    {.what = "tick counter, -5 ticks",
     .method = kDelayTickCounter,
     .ticks = -5,
     .counts = {7, 8, 8},
     .releases = 1},
    // An unknown method returns at once without releasing; the empty script is never read.
    {.what = "method 3", .method = 3, .ticks = 9, .host_calls = 0},
    {.what = "method 200", .method = 200, .ticks = 9, .host_calls = 0},
};

TEST(PauseTicks, ScriptedClockReadingsAreCountedAsEachMethodCounts) {
  for (const ScriptedCase& c : kScriptedCases) {
    SCOPED_TRACE(c.what);
    ScriptedClock clock;
    FakeHost host;
    ScopedProgram program({.clock = &clock, .host = &host});
    bbslib::DetectMultitasker();
    host.ClearCalls();
    clock.bios.assign(c.bios.begin(), c.bios.end());
    clock.hundredths.assign(c.hundredths.begin(), c.hundredths.end());
    clock.ticks.assign(c.counts.begin(), c.counts.end());

    bbslib::DelayMethod() = c.method;
    bbslib::PauseTicks(c.ticks);

    EXPECT_TRUE(clock.Exhausted()) << "the wait ended before the clock said so";
    if (c.releases >= 0) {
      EXPECT_EQ(host.Count(HostCall::VirtualMachineRelease), c.releases);
    }
    if (c.edge_idles >= 0) {
      EXPECT_EQ(host.Count(HostCall::DosIdle), c.edge_idles);
    }
    if (c.host_calls >= 0) {
      EXPECT_EQ(static_cast<int>(host.calls().size()), c.host_calls);
    }
    if (c.days_set) {
      std::vector<int> days;
      for (const platform::DosDate& date : clock.dates_set) days.push_back(date.day);
      EXPECT_EQ(days, *c.days_set);
    }
  }
}

// A machine of its own at 10:00:00.37, the library started, waits measured by `method`.
struct PausingMachine : testing_support::FakeMachine {
  explicit PausingMachine(std::uint8_t method) {
    StartLibrary();
    clock.SetTimeOfDay(10, 0, 0, 37);
    bbslib::DelayMethod() = method;
  }
};

TEST(PauseTicks, EachMethodWaitsAboutTheTicksAskedForOnAMovingClock) {
  for (std::uint8_t method : {0, 1, 2}) {
    PausingMachine machine(method);
    std::int64_t start = machine.clock.Hundredths();
    bbslib::PauseTicks(9);
    // 9 ticks are 49.4 hundredths (method 1 counts 49), counted from the clock's next change.
    std::int64_t waited = machine.clock.Hundredths() - start;
    EXPECT_GE(waited, 49) << int(method);
    EXPECT_LE(waited, 49 + 6 + 1) << int(method);
  }
}

// A host that sleeps as long as the wait allows: the count is kept, and the wait wakes a few
// times (the edge, the count, its last unit) instead of on every hundredth.
TEST(PauseTicks, EachMethodSleepsThroughItsCountInAFewReleases) {
  for (std::uint8_t method : {0, 1, 2}) {
    PausingMachine machine(method);
    int releases = 0;
    machine.host.on_yield = [&] {
      ++releases;
      ASSERT_FALSE(machine.host.release_limits.empty());
      std::int32_t limit = machine.host.release_limits.back();
      machine.clock.Advance(std::max<std::int64_t>(1, (limit + 9999) / 10000));
    };
    std::int64_t start = machine.clock.Hundredths();
    bbslib::PauseTicks(9);
    std::int64_t waited = machine.clock.Hundredths() - start;
    EXPECT_GE(waited, 49) << int(method);
    EXPECT_LE(waited, 49 + 6 + 1) << int(method);
    EXPECT_LE(releases, 15) << int(method);
  }
}

constexpr double kHundredthsPerTick = 100.0 / platform::kTicksPerSecond;

// What a wait of n ticks should last, in hundredths: method 1 counts its own conversion (5.5
// hundredths a tick), the others the timer's ticks.
double ExpectedHundredths(std::uint8_t method, std::int16_t ticks) {
  if (ticks <= 0) return 0;
  if (method == kDelayDosTime) return ticks / 2 + 5.0 * ticks;
  return ticks * kHundredthsPerTick;
}

struct RunawayWait : std::runtime_error {
  RunawayWait() : std::runtime_error("the wait ran far past its count") {}
};

// Counts from 0 and below to the largest the type holds: every count up to 120 (the callers'
// 4 and 9, the 18 to 20 where whole seconds begin), then ever larger steps, with the largest
// that method 1's hundredths once held in 16 bits (5957) and one beyond.
std::vector<std::int16_t> CountsToTry() {
  std::vector<std::int16_t> counts = {-32768, -1};
  for (int n = 0; n <= 120; ++n) counts.push_back(static_cast<std::int16_t>(n));
  for (int n = 121; n < 32767; n = n * 5 / 4 + 1) counts.push_back(static_cast<std::int16_t>(n));
  for (int n : {1000, 1092, 5957, 5958, 32767}) counts.push_back(static_cast<std::int16_t>(n));
  return counts;
}

// A host that sleeps as long as each release allows and wakes `late` hundredths after that,
// against the fake clock. Over every count, from a plain start, a start just before midnight
// and one just before the BIOS clock's low word wraps (65536 ticks, at 00:59:59.59), each
// method ends within about its count, and wakes only a few times a second.
TEST(PauseTicks, EveryMethodEndsWithinAboutItsCountForEveryCountEvenWhenTheHostWakesLate) {
  struct Start {
    int hour, minute, second, hundredths;
  };
  const Start starts[] = {{10, 0, 0, 37}, {23, 59, 58, 50}, {0, 59, 59, 20}};
  const std::vector<std::int16_t> counts = CountsToTry();
  for (std::uint8_t method : {0, 1, 2}) {
    for (const Start& start : starts) {
      for (int late : {0, 1, 7}) {
        PausingMachine machine(method);
        std::int64_t waited = 0, give_up = 0;
        int releases = 0;
        machine.host.on_yield = [&] {
          ++releases;
          std::int32_t limit = machine.host.release_limits.back();
          std::int64_t sleep = std::max<std::int64_t>(1, (limit + 9999) / 10000) + late;
          machine.clock.Advance(sleep);
          waited += sleep;
          if (waited > give_up) throw RunawayWait();
        };
        for (std::int16_t n : counts) {
          SCOPED_TRACE(testing::Message() << "method " << int(method) << ", " << n << " ticks, "
                                          << late << " late, start " << start.hour << ":"
                                          << start.minute << ":" << start.second);
          machine.clock.SetTimeOfDay(start.hour, start.minute, start.second, start.hundredths);
          machine.host.ClearCalls();
          machine.host.release_limits.clear();
          const double expected = ExpectedHundredths(method, n);
          // The edge comes within a tick, and the last pass may overshoot by a unit; each of
          // the two may be `late` more.
          const double slack = 2 * (kHundredthsPerTick + late + 1);
          waited = releases = 0;
          give_up = static_cast<std::int64_t>(expected + slack) + 200;
          try {
            bbslib::PauseTicks(n);
          } catch (const RunawayWait&) {
            ADD_FAILURE() << "still waiting after " << waited << " hundredths";
            continue;
          }
          EXPECT_GE(waited, expected - 1);
          EXPECT_LE(waited, expected + slack);
          EXPECT_LE(releases, expected / 45 + 20);
        }
      }
    }
  }
}

TEST(PauseTicks, PendingTerminationEndsALongWait) {
  testing_support::FakeMachine machine;
  machine.StartLibrary();
  machine.signals.Arrive(SIGTERM);
  std::uint32_t start = machine.Ticks();
  EXPECT_EQ(machine.Run([] { bbslib::PauseTicks(30000); }), 128 + SIGTERM);
  EXPECT_LT(machine.Ticks() - start, 5u);
  EXPECT_FALSE(platform::SignalPending());
}

TEST(AdvanceDate, CalendarRules) {
  struct Case {
    platform::DosDate from, to;
    std::int16_t february;
  };
  const Case cases[] = {
      {{2024, 2, 28}, {2024, 2, 29}, 29},
      {{2023, 2, 28}, {2023, 3, 1}, 28},
      {{2024, 2, 29}, {2024, 3, 1}, 29},
      {{2026, 12, 31}, {2027, 1, 1}, 28},
      {{2026, 4, 30}, {2026, 5, 1}, 28},
      {{2026, 1, 31}, {2026, 2, 1}, 28},
      {{2026, 6, 14}, {2026, 6, 15}, 28},
      {{2100, 2, 28}, {2100, 2, 29}, 29},  // every fourth year, with no century rule
  };
  for (const Case& c : cases) {
    testing_support::FakeClock clock;
    ScopedProgram program({.clock = &clock});
    clock.SetDate(c.from.year, c.from.month, c.from.day);
    bbslib::AdvanceDate();
    ASSERT_EQ(clock.dates_set().size(), 1u);
    const platform::DosDate& set = clock.dates_set()[0];
    EXPECT_EQ(set.year, c.to.year) << c.from.year << "-" << int(c.from.month);
    EXPECT_EQ(set.month, c.to.month) << c.from.year << "-" << int(c.from.month);
    EXPECT_EQ(set.day, c.to.day) << c.from.year << "-" << int(c.from.month);
    EXPECT_EQ(bbslib::Multitasker().DaysInMonth[1], c.february);
  }
}

}  // namespace
