// Detecting the host multitasker and handing it the rest of a time slice.
#pragma once

#include <array>
#include <cstdint>

namespace bbslib {

// The host found at start-up.
enum MultitaskerKindValue : std::uint8_t {
  NoMultitasker = 0,
  DoubleDos = 1,
  DesqView = 2,
  WindowsStandard = 3,
  WindowsEnhanced = 4,
  Os2 = 5,
};

struct MultitaskerState {
  std::uint8_t MultitaskerKind = NoMultitasker;
  bool VmReleaseSupported = true;
  // February's entry is rewritten by each AdvanceDate.
  std::array<std::int16_t, 12> DaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};

MultitaskerState& Multitasker();

// Also sets the default of the `DelayMethod` switch (pause_ticks.h).
void DetectMultitasker();
void ReleaseTimeSlice();

}  // namespace bbslib
