// The viewer's settings and the screen it shows: one instance for the whole run.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

namespace viewer {

enum class ScreenKind : std::uint8_t { MainScreen = 0, CallLog = 1, NodeStatus = 2 };

// Seconds between redraws when orvane.ini does not say; the web server's readings and the
// sample board's orvane.ini take it too.
inline constexpr std::int16_t kDefaultRefresh = 10;

struct ViewerSettings {
  std::uint8_t Background = 1;
  std::uint8_t Lines = 15;
  std::uint8_t Text = 15;
  std::int16_t Refresh = kDefaultRefresh;
  platform::CountedString StatFile;
  platform::CountedString NodeFile;
  platform::CountedString CallFile;
};

ViewerSettings& Settings();

}  // namespace viewer
