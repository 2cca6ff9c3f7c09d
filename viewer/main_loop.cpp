#include "viewer/main_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/services.h"

namespace viewer {

namespace {
constexpr double kSecondsPerDay = 24.0 * 3600;
// The loop presents the console before it waits. While keys keep coming it never waits, and a
// finished drawing is then handed to the terminal at least this often (in the clock's
// hundredths, so that the sum of two readings does not fall a hair short).
constexpr long kPresentEveryHundredths = 5;

bool PresentDue(double last_present, double now) {
  return std::lround(ElapsedSeconds(last_present, now) * 100) >= kPresentEveryHundredths;
}

// How long the wait may block before the loop must look at the clock again: until the refresh
// interval ends, or until midnight (when the time of day falls back and the loop redraws at
// once), whichever comes first. Blocking on the keyboard with this timeout redraws at the
// moments a loop that polled the clock without pause would, and leaves the processor idle
// meanwhile instead of keeping a whole core busy.
int WaitTimeoutMs(const LoopState& loop, std::int16_t refresh) {
  if (refresh <= 0) return kContinuousRedrawPauseMs;
  double now = SecondsOfDay();
  double remaining = refresh - ElapsedSeconds(loop.LastRefresh, now);
  double to_midnight = kSecondsPerDay - now;
  double seconds = std::max(0.0, std::min(remaining, to_midnight));
  // The clock counts hundredths: wake a hundredth late rather than a hundredth early.
  return static_cast<int>(std::ceil(seconds * 1000.0)) + 10;
}
}  // namespace

LoopState& Loop() {
  static LoopState state;
  return state;
}

double SecondsOfDay() {
  platform::DosTime time = platform::Clock().GetTime();
  std::int32_t seconds = time.hour * 3600 + time.minute * 60 + time.second;
  return static_cast<double>(seconds) + time.hundredths / 100.0;
}

double ElapsedSeconds(double a, double b) { return std::fabs(a - b); }

void DrawCurrentScreen(const ScreenActions& screens) {
  switch (Loop().CurrentScreen) {
    case ScreenKind::MainScreen:
      screens.draw_main();
      break;
    case ScreenKind::CallLog:
      screens.draw_call_log();
      break;
    case ScreenKind::NodeStatus:
      screens.draw_node_status();
      break;
  }
  platform::Console& console = platform::TheConsole();
  console.GotoXY(40 - static_cast<int>(std::strlen(kFooter)) / 2, 23);
  console.Write(kFooter);
}

void RunMainLoop(const ScreenActions& screens) {
  LoopState& loop = Loop();
  const ViewerSettings& settings = Settings();
  platform::KeyboardService& keyboard = platform::Keyboard();
  double last_present = SecondsOfDay();
  for (;;) {
    DrawCurrentScreen(screens);
    loop.LastRefresh = SecondsOfDay();
    for (;;) {
      loop.CurrentTime = SecondsOfDay();
      if (ElapsedSeconds(loop.LastRefresh, loop.CurrentTime) >= settings.Refresh) {
        DrawCurrentScreen(screens);
        loop.LastRefresh = SecondsOfDay();
      }
      if (keyboard.KeyPressed()) {
        if (PresentDue(last_present, loop.CurrentTime)) {
          platform::TheConsole().Present();
          last_present = loop.CurrentTime;
        }
        break;
      }
      platform::TheConsole().Present();
      last_present = SecondsOfDay();
      keyboard.WaitForKey(WaitTimeoutMs(loop, settings.Refresh));
    }
    loop.LastKey = keyboard.ReadKey();
    if (loop.LastKey == 0) {
      loop.LastKey = keyboard.ReadKey();
      if (loop.LastKey == platform::scan::kF5) screens.reset_statistics();
      switch (loop.LastKey) {
        case platform::scan::kF1:
          loop.CurrentScreen = ScreenKind::MainScreen;
          break;
        case platform::scan::kF2:
          loop.CurrentScreen = ScreenKind::CallLog;
          break;
        case platform::scan::kF3:
          loop.CurrentScreen = ScreenKind::NodeStatus;
          break;
        default:
          break;
      }
    }
    // For an extended key LastKey holds its second code, so Alt+D (0, 32) ends it too.
    if (loop.LastKey == ' ') platform::EndProgram(0);
  }
}

}  // namespace viewer
