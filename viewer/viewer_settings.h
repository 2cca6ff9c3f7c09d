// The viewer's settings and the screen it shows: one instance for the whole run.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

namespace viewer {

enum class ScreenKind : std::uint8_t { MainScreen = 0, CallLog = 1, NodeStatus = 2 };

struct ViewerSettings {
  std::uint8_t Background = 1;
  std::uint8_t Lines = 15;
  std::uint8_t Text = 15;
  std::int16_t Refresh = 10;
  platform::CountedString StatFile;
  platform::CountedString NodeFile;
  platform::CountedString CallFile;
};

ViewerSettings& Settings();

}  // namespace viewer
