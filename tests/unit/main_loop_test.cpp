#include "viewer/main_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_end.h"
#include "tests/support/scoped_program.h"

namespace {

using viewer::ScreenKind;
namespace scan = platform::scan;

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() : services_({.keyboard = &keyboard_, .clock = &clock_}) {
    clock_.SetTimeOfDay(12, 0, 0);
    // A wait ends with the next scripted key at once, or times out and lets its time pass.
    keyboard_.on_wait = [this](int timeout_ms) {
      if (!script_.empty() && keyboard_.waits().size() >= script_at_) {
        keyboard_.Type({script_.front()});
        script_.erase(script_.begin());
      } else if (timeout_ms > 0) {
        clock_.Advance(timeout_ms / 10);
      }
    };
  }

  viewer::ScreenActions Recorder() {
    auto note = [this](char what) { return [this, what] { drawn_ += what; }; };
    return {note('M'), note('C'), note('N'), note('R')};
  }

  // Runs the loop to its end and returns the exit code.
  int Run() {
    return testing_support::ProgramEnd([this] { viewer::RunMainLoop(Recorder()); }).code;
  }

  testing_support::FakeKeyboard keyboard_;
  testing_support::FakeClock clock_;
  testing_support::ScopedProgram services_;
  std::string drawn_;
  std::vector<std::uint8_t> script_;  // keys typed one per wait, from wait number script_at_
  std::size_t script_at_ = 1;
};

TEST_F(MainLoopTest, RedrawsWhenTheIntervalHasPassedAndWaitsWithoutPolling) {
  viewer::Settings().Refresh = 10;
  script_at_ = 3;
  script_ = {' '};
  EXPECT_EQ(Run(), 0);
  // First drawing, then one redraw per 10-second wait; the space ends the loop.
  EXPECT_EQ(drawn_, "MMM");
  ASSERT_GE(keyboard_.waits().size(), 2u);
  for (int timeout : keyboard_.waits()) {
    EXPECT_GE(timeout, 10000);
    EXPECT_LE(timeout, 10020);
  }
  // The key line sits on the frame's bottom edge, columns 9 to 70.
  EXPECT_EQ(platform::TheConsole().RowText(23).substr(8, 62),
            " F1=Main Screen  F2=Call Log  F3=Node Status  <SPACEBAR>=Quit ");
}

TEST_F(MainLoopTest, MidnightRedrawsAtOnce) {
  viewer::Settings().Refresh = 10;
  clock_.SetTimeOfDay(23, 59, 55);
  script_at_ = 2;
  script_ = {' '};
  EXPECT_EQ(Run(), 0);
  // The first wait ends at midnight, not 10 s later, and the fall of the time of day to 0
  // redraws the screen.
  ASSERT_GE(keyboard_.waits().size(), 1u);
  EXPECT_LE(keyboard_.waits()[0], 5020);
  EXPECT_EQ(drawn_, "MM");
  EXPECT_LT(clock_.Hundredths(), 100);
}

TEST_F(MainLoopTest, RefreshZeroOrNegativeRedrawsOnEveryPassAtAPace) {
  for (std::int16_t refresh : {0, -5}) {
    viewer::Settings().Refresh = refresh;
    viewer::Loop() = viewer::LoopState{};
    drawn_.clear();
    script_at_ = keyboard_.waits().size() + 4;
    script_ = {' '};
    EXPECT_EQ(Run(), 0);
    // The first drawing, then a redraw on each of the five passes (four waits).
    EXPECT_EQ(drawn_, "MMMMMM") << refresh;
    EXPECT_EQ(keyboard_.waits().back(), viewer::kContinuousRedrawPauseMs);
  }
}

TEST_F(MainLoopTest, KeysSwitchResetRedrawOrEnd) {
  struct Case {
    std::vector<std::uint8_t> keys;
    std::string drawn;  // each key redraws; R is the reset
    ScreenKind screen;
  };
  const Case cases[] = {
      {{0, scan::kF2}, "MC", ScreenKind::CallLog},
      {{0, scan::kF3}, "MN", ScreenKind::NodeStatus},
      {{0, scan::kF3, 0, scan::kF1}, "MNM", ScreenKind::MainScreen},
      {{0, scan::kF2, 0, scan::kF5}, "MCRC", ScreenKind::CallLog},  // F5 keeps the screen
      {{';', '<', '='}, "MMMM", ScreenKind::MainScreen},            // plain codes 59-61
      {{0, scan::kF4, 0, scan::kUp, 27, 13, 'a'}, "MMMMMM", ScreenKind::MainScreen},
  };
  for (const Case& c : cases) {
    viewer::Loop() = viewer::LoopState{};
    drawn_.clear();
    for (std::uint8_t key : c.keys) keyboard_.Type({key});
    keyboard_.Type({' '});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(drawn_, c.drawn);
    EXPECT_EQ(viewer::Loop().CurrentScreen, c.screen);
  }
}

TEST_F(MainLoopTest, AltDEndsLikeTheSpaceBar) {
  keyboard_.TypeExtended(scan::kAltD);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(drawn_, "M");
}

TEST_F(MainLoopTest, KeyTypedDuringDrawingIsHandledRightAfter) {
  viewer::Settings().Refresh = 10;
  auto actions = Recorder();
  actions.draw_main = [this] {
    drawn_ += 'M';
    if (drawn_.size() == 1) keyboard_.Type({' '});
  };
  EXPECT_TRUE(testing_support::EndsWith([&] { viewer::RunMainLoop(actions); }, 0));
  EXPECT_EQ(drawn_, "M");
  EXPECT_TRUE(keyboard_.waits().empty());
}

// Presenting is the loop's: before each wait the drawing it finished is handed to the terminal,
// so that no wait leaves a drawing unshown.
TEST_F(MainLoopTest, EachWaitComesAfterThePresentOfTheDrawingBeforeIt) {
  testing_support::RecordingPresenter presenter;
  platform::Console& console = platform::TheConsole();
  console.SetPresenter(&presenter);
  console.ClrScr();
  viewer::Settings().Refresh = 10;
  script_at_ = 4;
  script_ = {'x', ' '};
  int draws = 0;
  std::vector<int> presents_at_waits;
  auto timed_waits = keyboard_.on_wait;
  keyboard_.on_wait = [&](int timeout_ms) {
    presents_at_waits.push_back(presenter.presents);
    timed_waits(timeout_ms);
  };
  auto actions = Recorder();
  actions.draw_main = [&] {
    console.GotoXY(1, 1);
    console.Write(std::to_string(++draws));
  };
  EXPECT_EQ(testing_support::ProgramEnd([&] { viewer::RunMainLoop(actions); }).code, 0);
  console.SetPresenter(nullptr);
  // Three timed-out waits, each after one more drawing, then the key's redraw and the space.
  EXPECT_EQ(presents_at_waits, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(draws, 5);
}

// Keys that keep coming leave the loop no wait, and so no present of its own: each finished
// drawing of 10 ms still reaches the terminal about every 50 ms, not on every key.
TEST_F(MainLoopTest, AStreamOfKeysStillPresentsAFinishedDrawingEvery50ms) {
  testing_support::RecordingPresenter presenter;
  platform::Console& console = platform::TheConsole();
  console.SetPresenter(&presenter);
  console.ClrScr();
  constexpr int kKeys = 200;
  for (int key = 0; key < kKeys; ++key) keyboard_.Type({'x'});
  keyboard_.Type({' '});
  int draws = 0;
  auto actions = Recorder();
  actions.draw_main = [&] {
    console.GotoXY(1, 1);
    console.Write(std::to_string(++draws));
    clock_.Advance(1);  // a drawing takes a hundredth
  };
  EXPECT_TRUE(testing_support::EndsWith([&] { viewer::RunMainLoop(actions); }, 0));
  console.SetPresenter(nullptr);
  EXPECT_EQ(draws, kKeys + 1);
  EXPECT_TRUE(keyboard_.waits().empty());
  // 2 s of drawing: one present per 5 drawings.
  EXPECT_GE(presenter.presents, kKeys / 5 - 1);
  EXPECT_LE(presenter.presents, kKeys / 5 + 1);
}

TEST(SecondsOfDay, CountsHundredthsAndElapsedDropsTheSign) {
  testing_support::FakeClock clock;
  testing_support::ScopedProgram services({.clock = &clock});
  clock.SetTimeOfDay(23, 59, 59, 99);
  EXPECT_DOUBLE_EQ(viewer::SecondsOfDay(), 86399.99);
  EXPECT_DOUBLE_EQ(viewer::ElapsedSeconds(10.5, 2.0), 8.5);
  EXPECT_DOUBLE_EQ(viewer::ElapsedSeconds(2.0, 10.5), 8.5);
}

}  // namespace
