// The viewer's only loop: draw the current screen and the key line, redraw when the refresh
// interval has passed, act on keys until the space bar (or Alt+D) ends the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "viewer/screen_frame.h"
#include "viewer/viewer_settings.h"

namespace viewer {

// The key line under every screen, centred on the frame's bottom edge: each key with the title
// of the screen it switches to.
namespace footer {
inline constexpr std::string_view kParts[] = {" F1=",
                                              kScreenTitles[0],  //
                                              "  F2=",
                                              kScreenTitles[1],  //
                                              "  F3=",
                                              kScreenTitles[2],  //
                                              "  <SPACEBAR>=Quit "};
constexpr std::size_t Length() {
  std::size_t length = 0;
  for (std::string_view part : kParts) length += part.size();
  return length;
}
constexpr std::array<char, Length() + 1> Text() {
  std::array<char, Length() + 1> text{};
  std::size_t at = 0;
  for (std::string_view part : kParts)
    for (char c : part) text[at++] = c;
  return text;
}
inline constexpr std::array<char, Length() + 1> kText = Text();
}  // namespace footer
inline constexpr const char* kFooter = footer::kText.data();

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
