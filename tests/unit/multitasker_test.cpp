#include "bbslib/multitasker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "bbslib/pause_ticks.h"
#include "platform/program.h"
#include "platform/signals.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_machine.h"
#include "tests/support/scoped_services.h"
#include "tests/support/scripted_clock.h"

namespace {

using bbslib::Multitasker;
using testing_support::BiosReading;
using testing_support::FakeHost;
using testing_support::HostCall;
using testing_support::ScopedServices;
using testing_support::ScriptedClock;
using Answers = FakeHost::Answers;

TEST(DetectMultitasker, FirstHostThatAnswersDecidesAndLaterChecksAreNotMade) {
  struct Case {
    Answers answers;
    std::uint8_t kind;
    std::vector<HostCall> probes;
  };
  const std::vector<HostCall> all = {HostCall::ProbeDesqview, HostCall::ProbeWindowsEnhanced,
                                     HostCall::ProbeDosVersion, HostCall::ProbeWindowsStandard,
                                     HostCall::ProbeDoubleDos};
  const Case cases[] = {
      {Answers::Nothing, bbslib::NoMultitasker, all},
      {Answers::DesqView, bbslib::DesqView, {all.begin(), all.begin() + 1}},
      {Answers::WindowsEnhanced, bbslib::WindowsEnhanced, {all.begin(), all.begin() + 2}},
      {Answers::Os2, bbslib::Os2, {all.begin(), all.begin() + 3}},
      {Answers::WindowsStandard, bbslib::WindowsStandard, {all.begin(), all.begin() + 4}},
      {Answers::DoubleDos, bbslib::DoubleDos, all},
  };
  for (const Case& c : cases) {
    FakeHost host;
    ScopedServices services({.host = &host});
    host.AnswerAs(c.answers);
    bbslib::DelayMethod() = 2;
    Multitasker().VmReleaseSupported = false;
    bbslib::DetectMultitasker();
    EXPECT_EQ(Multitasker().MultitaskerKind, c.kind) << static_cast<int>(c.answers);
    EXPECT_EQ(host.calls(), c.probes) << static_cast<int>(c.answers);
    EXPECT_EQ(bbslib::DelayMethod(), 1);
    EXPECT_TRUE(Multitasker().VmReleaseSupported);
  }
}

TEST(DetectMultitasker, DesqviewIsPreferredOverAnyOtherHostThatAnswers) {
  FakeHost host;
  ScopedServices services({.host = &host});
  host.desqview = host.windows_enhanced = host.double_dos = true;
  bbslib::DetectMultitasker();
  EXPECT_EQ(Multitasker().MultitaskerKind, bbslib::DesqView);
}

TEST(ReleaseTimeSlice, EachHostIsAskedInItsOwnWay) {
  struct Case {
    Answers answers;
    bool vm_supported;
    std::vector<HostCall> first, second;
  };
  const HostCall ei = HostCall::EnableInterrupts;
  const std::vector<HostCall> vm = {HostCall::VirtualMachineRelease, ei};
  const Case cases[] = {
      {Answers::DesqView, false, {HostCall::DesqviewRelease, ei}, {HostCall::DesqviewRelease, ei}},
      {Answers::DoubleDos,
       false,
       {HostCall::DoubleDosRelease, ei},
       {HostCall::DoubleDosRelease, ei}},
      {Answers::Nothing, true, vm, vm},
      {Answers::WindowsStandard, true, vm, vm},
      {Answers::WindowsEnhanced, true, vm, vm},
      {Answers::Os2, true, vm, vm},
      // The multiplex release that answers "not supported" is not tried again.
      {Answers::Nothing,
       false,
       {HostCall::VirtualMachineRelease, HostCall::DosIdle, ei},
       {HostCall::DosIdle, ei}},
      {Answers::WindowsEnhanced,
       false,
       {HostCall::VirtualMachineRelease, HostCall::DosIdle, ei},
       {HostCall::DosIdle, ei}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    ScopedServices services({.host = &host});
    host.AnswerAs(c.answers);
    host.vm_release_supported = c.vm_supported;
    bbslib::DetectMultitasker();
    host.ClearCalls();
    bbslib::ReleaseTimeSlice();
    EXPECT_EQ(host.calls(), c.first) << static_cast<int>(c.answers) << c.vm_supported;
    host.ClearCalls();
    bbslib::ReleaseTimeSlice();
    EXPECT_EQ(host.calls(), c.second) << static_cast<int>(c.answers) << c.vm_supported;
    EXPECT_EQ(Multitasker().VmReleaseSupported,
              c.vm_supported || c.answers == Answers::DesqView || c.answers == Answers::DoubleDos);
  }
}

// Waits against a clock whose readings are scripted: each wait must read the script to its
// end and no further.
class ScriptedWait : public ::testing::Test {
 protected:
  void SetUp() override {
    bbslib::DetectMultitasker();
    host.ClearCalls();
  }
  void Wait(std::uint8_t method, std::int16_t ticks) {
    bbslib::DelayMethod() = method;
    bbslib::PauseTicks(ticks);
    EXPECT_TRUE(clock.Exhausted()) << "the wait ended before the clock said so";
  }
  int Releases() const { return host.Count(HostCall::VirtualMachineRelease); }
  int EdgeIdles() const { return host.Count(HostCall::DosIdle); }

  ScriptedClock clock;
  FakeHost host;
  ScopedServices services{{.clock = &clock, .host = &host}};
};

TEST_F(ScriptedWait, DosTimeCountsHundredthsFromTheFirstChange) {
  // 9 ticks are 49 hundredths, counted from the edge at 11.
  clock.hundredths = {10, 10, 11, 30, 59, 60};
  Wait(bbslib::kDelayDosTime, 9);
  EXPECT_EQ(Releases(), 3);
  EXPECT_EQ(EdgeIdles(), 1);  // the one reading that found no change yet
}

TEST_F(ScriptedWait, DosTimeAcrossAChangeOfSecond) {
  // 2 ticks are 11 hundredths: 95 at the edge and 3 next count as 8, then 3 more.
  clock.hundredths = {94, 95, 3, 5, 6};
  Wait(bbslib::kDelayDosTime, 2);
  EXPECT_EQ(Releases(), 3);
}

TEST_F(ScriptedWait, TickCounterEndsNineTicksPastTheEdge) {
  clock.ticks = {1000, 1001, 1005, 1009, 1010};
  Wait(bbslib::kDelayTickCounter, 9);
  EXPECT_EQ(Releases(), 3);
}

TEST_F(ScriptedWait, TickCounterAcrossMidnightCountsTheTicksBeforeTheRestart) {
  const std::uint32_t day = platform::kTicksPerDay;
  // Edge 3 ticks before midnight; after the restart 2 + 3 = 5 have passed, then 6 + 3 = 9.
  clock.ticks = {day - 4, day - 3, day - 1, 2, 6};
  Wait(bbslib::kDelayTickCounter, 9);
  EXPECT_EQ(Releases(), 3);
}

TEST_F(ScriptedWait, BiosClockCountsTheLowWord) {
  clock.bios = {{100}, {101}, {105}, {109}, {110}};
  Wait(bbslib::kDelayBiosClock, 9);
  EXPECT_EQ(Releases(), 3);
  EXPECT_TRUE(clock.dates_set.empty());
}

TEST_F(ScriptedWait, BiosClockAcrossAWrapOfTheLowWord) {
  clock.bios = {{65529}, {65530}, {3}};  // 6 + 3 = 9 ticks
  Wait(bbslib::kDelayBiosClock, 9);
  EXPECT_EQ(Releases(), 1);
}

TEST_F(ScriptedWait, BiosClockAtMidnightCountsTheSkippedTicksAndMovesTheDateOn) {
  // The day's last count is 0x1800AF, low word 175: from 170, 5 ticks to the restart, then 4.
  clock.bios = {{169}, {170}, {3, true}};
  clock.date = {2026, 12, 22};
  Wait(bbslib::kDelayBiosClock, 9);
  EXPECT_EQ(Releases(), 1);
  ASSERT_EQ(clock.dates_set.size(), 1u);
  EXPECT_EQ(clock.dates_set[0].day, 23);
}

TEST_F(ScriptedWait, BiosClockMidnightWhileWaitingForTheEdgeMovesTheDateOnToo) {
  clock.bios = {{175}, {0, true}, {9}};
  Wait(bbslib::kDelayBiosClock, 9);
  EXPECT_EQ(clock.dates_set.size(), 1u);
}

TEST_F(ScriptedWait, BiosClockGapLongerThanTheCountEndsTheWait) {
  // 65000 ticks in one pass: the remaining count must not wrap back to a positive value.
  clock.bios = {{0}, {1}, {65001}};
  Wait(bbslib::kDelayBiosClock, 9);
}

TEST_F(ScriptedWait, ZeroOrNegativeCountWaitsForTheEdgeAndReleasesOnce) {
  for (std::int16_t ticks : {0, -5}) {
    host.ClearCalls();
    clock.bios = {{7}, {8}, {8}};
    Wait(bbslib::kDelayBiosClock, ticks);
    clock.hundredths = {7, 8, 8};
    Wait(bbslib::kDelayDosTime, ticks);
    clock.ticks = {7, 8, 8};
    Wait(bbslib::kDelayTickCounter, ticks);
    EXPECT_EQ(Releases(), 3) << ticks;
  }
}

TEST_F(ScriptedWait, UnknownMethodReturnsAtOnceWithoutReleasing) {
  for (std::uint8_t method : {3, 200}) Wait(method, 9);  // the empty script is never read
  EXPECT_TRUE(host.calls().empty());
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
    ScopedServices services({.clock = &clock});
    clock.SetDate(c.from.year, c.from.month, c.from.day);
    bbslib::AdvanceDate();
    ASSERT_EQ(clock.dates_set().size(), 1u);
    const platform::DosDate& set = clock.dates_set()[0];
    EXPECT_EQ(set.year, c.to.year) << c.from.year << "-" << int(c.from.month);
    EXPECT_EQ(set.month, c.to.month) << c.from.year << "-" << int(c.from.month);
    EXPECT_EQ(set.day, c.to.day) << c.from.year << "-" << int(c.from.month);
    EXPECT_EQ(Multitasker().DaysInMonth[1], c.february);
  }
}

}  // namespace
