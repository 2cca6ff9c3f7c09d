// Detecting the host multitasker and waiting politely: waits give the processor away.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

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

// How PauseTicks measures time.
enum DelayMethodValue : std::uint8_t {
  kDelayBiosClock = 0,    // BIOS clock service, low word of the tick count
  kDelayDosTime = 1,      // hundredths of the DOS time of day
  kDelayTickCounter = 2,  // 32-bit tick count of the BIOS data area
};

struct MultitaskerState {
  std::uint8_t MultitaskerKind = NoMultitasker;
  bool VmReleaseSupported = true;
  std::array<std::int16_t, 12> DaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};

MultitaskerState& Multitasker();
// The library-wide `DelayMethod` switch: how PauseTicks measures time. DetectMultitasker sets
// the default; the BBS configuration replaces it when it is loaded.
std::uint8_t& DelayMethod();

void DetectMultitasker();
void ReleaseTimeSlice();
void PauseTicks(std::int16_t ticks);

// What a wait may end early for; looked at on every pass, about once a millisecond. Empty:
// nothing, the wait runs its count.
using WaitEnd = std::function<bool()>;
// PauseTicks that also ends as soon as `ended` answers true. With the delay method that
// waits for nothing it returns at once, as PauseTicks does.
void PauseTicksUntil(std::int16_t ticks, const WaitEnd& ended);

void WaitBiosClock(std::int16_t ticks, const WaitEnd& ended = {});
void WaitDosTime(std::int16_t ticks, const WaitEnd& ended = {});
void WaitTickCounter(std::int16_t ticks, const WaitEnd& ended = {});

// Moves the system date on by one day.
void AdvanceDate();

}  // namespace bbslib
