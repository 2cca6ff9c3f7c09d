// PauseTicks: a wait of some BIOS timer ticks that gives the processor away on every pass,
// measured in one of three ways (the `DelayMethod` switch).
#pragma once

#include <cstdint>
#include <functional>

namespace bbslib {

// How PauseTicks measures time.
enum DelayMethodValue : std::uint8_t {
  kDelayBiosClock = 0,    // BIOS clock service, low word of the tick count
  kDelayDosTime = 1,      // hundredths of the DOS time of day
  kDelayTickCounter = 2,  // 32-bit tick count of the BIOS data area
};

// The library-wide `DelayMethod` switch: how PauseTicks measures time. DetectMultitasker sets
// the default; the BBS configuration replaces it when it is loaded.
std::uint8_t& DelayMethod();

// Waits about `ticks` timer ticks (18.2 a second), counted from the clock's first change after
// the call, for every count the type holds; 0 or less waits for that change and gives the
// processor away once.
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
