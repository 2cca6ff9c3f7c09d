// The viewer's only loop: draw the current screen and the key line, redraw when the refresh
// interval has passed, act on keys until the space bar (or Alt+D) ends the program.
#pragma once

#include <cstdint>
#include <functional>

#include "viewer/viewer_settings.h"

namespace viewer {

// The key line under every screen, centred on the frame's bottom edge.
inline constexpr const char* kFooter =
    " F1=Main Screen  F2=Call Log  F3=Node Status  <SPACEBAR>=Quit ";

// The drawers the loop calls; the program wires in the real screens, tests their own.
struct ScreenActions {
  std::function<void()> draw_main, draw_call_log, draw_node_status, reset_statistics;
};

struct LoopState {
  ScreenKind CurrentScreen = ScreenKind::MainScreen;
  std::uint8_t LastKey = 0;
  double LastRefresh = 0;
  double CurrentTime = 0;
};

LoopState& Loop();

// With Refresh at 0 or below the screen is redrawn continuously; this paces those redraws.
inline constexpr int kContinuousRedrawPauseMs = 100;

double SecondsOfDay();
double ElapsedSeconds(double a, double b);
void DrawCurrentScreen(const ScreenActions& screens);
// Runs until the ending key; then ends the program with exit code 0.
[[noreturn]] void RunMainLoop(const ScreenActions& screens);

}  // namespace viewer
