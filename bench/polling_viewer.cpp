// The viewer with a polling wait: after drawing, it polls the clock and the keyboard (a
// check that does not block) without ever pausing, until the refresh interval has passed or a
// key is waiting. The naive counterpart of the viewer's idle processor use; everything else
// (start-up, screens, keys, terminal) is the viewer's own.
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "platform/services.h"
#include "viewer/main_loop.h"
#include "viewer/startup.h"

namespace {

// The program's own loop presents the screen when it is about to wait; here nothing waits, so
// every drawing is presented at once, as a write to video memory showed at once.
void DrawAndPresent(const viewer::ScreenActions& screens) {
  viewer::DrawCurrentScreen(screens);
  platform::TheConsole().Present();
}

[[noreturn]] void RunPollingLoop(const viewer::ScreenActions& screens) {
  viewer::LoopState& loop = viewer::Loop();
  const viewer::ViewerSettings& settings = viewer::Settings();
  platform::KeyboardService& keyboard = platform::Keyboard();
  for (;;) {
    DrawAndPresent(screens);
    loop.LastRefresh = viewer::SecondsOfDay();
    for (;;) {
      loop.CurrentTime = viewer::SecondsOfDay();
      if (viewer::ElapsedSeconds(loop.LastRefresh, loop.CurrentTime) >= settings.Refresh) {
        DrawAndPresent(screens);
        loop.LastRefresh = viewer::SecondsOfDay();
      }
      if (keyboard.KeyPressed()) break;
    }
    loop.LastKey = keyboard.ReadKey();
    if (loop.LastKey == 0) {
      loop.LastKey = keyboard.ReadKey();
      if (loop.LastKey == platform::scan::kF5) screens.reset_statistics();
      if (loop.LastKey == platform::scan::kF1) loop.CurrentScreen = viewer::ScreenKind::MainScreen;
      if (loop.LastKey == platform::scan::kF2) loop.CurrentScreen = viewer::ScreenKind::CallLog;
      if (loop.LastKey == platform::scan::kF3) loop.CurrentScreen = viewer::ScreenKind::NodeStatus;
    }
    if (loop.LastKey == ' ') platform::EndProgram(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> parameters(argv + 1, argv + argc);
  platform::posix::InstallHostServices();
  platform::posix::InstallTerminal();
  return platform::RunProgram([&] {
    viewer::StartViewer(parameters);
    RunPollingLoop(viewer::ProgramScreens());
  });
}
