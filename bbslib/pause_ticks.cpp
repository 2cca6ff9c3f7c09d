#include "bbslib/pause_ticks.h"

#include <algorithm>

#include "bbslib/multitasker.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "platform/signals.h"

namespace bbslib {

namespace {

std::uint8_t delay_method = kDelayDosTime;

// How a method counts, for telling the host how long it may sleep: how long one unit of the
// count lasts, and the longest sleep between two readings that the count can bear without
// missing time.
struct Counting {
  std::int32_t unit_microseconds;
  std::int32_t longest_sleep_microseconds;
};
constexpr std::int32_t kMicrosecondsPerTick =
    static_cast<std::int32_t>(1e6 / platform::kTicksPerSecond);
// The low word of the tick count wraps after 65536 ticks (an hour), and the 32-bit count only
// at midnight, which both waits count in: either would bear far longer sleeps. A second bounds
// how late a change of the host's clock is seen.
constexpr Counting kBiosClockCounting{kMicrosecondsPerTick, 1'000'000};
constexpr Counting kTickCounterCounting{kMicrosecondsPerTick, 1'000'000};
// Only the hundredths of the time of day are compared, so a second or more between two
// readings would be lost whole: half a second leaves a wake-up half a second to be late.
constexpr Counting kDosTimeCounting{10'000, 500'000};
// How often a wait looks at what may end it early. A node mostly holds its lock for moments,
// so the first looks of a wait come a millisecond apart and see it go at once; a lock that
// outlasts them is looked at every 10 ms, a fifth of a tick. Each look is a wake-up and a lock
// test: a millisecond apart for the whole wait, a lock a node keeps would cost some 4 % of a
// core.
constexpr int kQuickLooks = 20;
constexpr std::int32_t kQuickLookMicroseconds = 1'000;
constexpr std::int32_t kLookMicroseconds = 10'000;
int looks_this_wait = 0;

std::int32_t NextLook() {
  return looks_this_wait++ < kQuickLooks ? kQuickLookMicroseconds : kLookMicroseconds;
}

// Looks at the clock a tenth of its unit apart where an edge is awaited: the first edge, and
// the last unit of the count. The count then ends within a tenth of a unit of its target, and
// the wait wakes about ten times at the most for each.
std::int32_t CloseLook(std::int32_t unit_microseconds, bool may_end_early) {
  return may_end_early ? NextLook() : unit_microseconds / 10;
}

// While waiting for the clock's first edge the processor is not handed to the multitasker
// (that is counted from the edge on), but it must not spin either: DOS idle lets the host run
// something else meanwhile.
void IdleUntilNextReading(const Counting& counting, const WaitEnd& ended) {
  platform::Host().LimitNextRelease(
      CloseLook(counting.unit_microseconds, static_cast<bool>(ended)));
  platform::Host().DosIdle();
}

// Nothing can end the wait before `remaining` units have passed, unless `ended` may: the host
// may sleep until then (no wake-ups in between to cost processor time), as long as the count
// can bear, or until the next look.
void ReleaseFor(std::int64_t remaining, const Counting& counting, const WaitEnd& ended) {
  std::int64_t sleep = remaining > 1
                           ? remaining * counting.unit_microseconds
                           : CloseLook(counting.unit_microseconds, static_cast<bool>(ended));
  if (ended && remaining > 1) sleep = std::min<std::int64_t>(sleep, NextLook());
  platform::Host().LimitNextRelease(static_cast<std::int32_t>(
      std::min<std::int64_t>(sleep, counting.longest_sleep_microseconds)));
  ReleaseTimeSlice();
}

bool Ended(const WaitEnd& ended) { return ended && ended(); }

// One reading of the BIOS clock service. A reported midnight moves the date on, since the
// read has consumed the indication DOS would otherwise have seen.
std::uint16_t ReadBiosClock(bool& midnight) {
  std::uint16_t low = platform::Clock().ReadBiosClock(midnight);
  if (midnight) AdvanceDate();
  return low;
}

// The low word of the day's last tick count before the count restarts at 0.
constexpr std::uint16_t kLowWordAtMidnight = platform::kTicksPerDay & 0xFFFF;

}  // namespace

std::uint8_t& DelayMethod() { return delay_method; }

void PauseTicks(std::int16_t ticks) { PauseTicksUntil(ticks, {}); }

void PauseTicksUntil(std::int16_t ticks, const WaitEnd& ended) {
  looks_this_wait = 0;
  switch (delay_method) {
    case kDelayBiosClock:
      WaitBiosClock(ticks, ended);
      break;
    case kDelayDosTime:
      WaitDosTime(ticks, ended);
      break;
    case kDelayTickCounter:
      WaitTickCounter(ticks, ended);
      break;
    default:
      break;
  }
}

void WaitBiosClock(std::int16_t ticks, const WaitEnd& ended) {
  bool midnight = false;
  std::uint16_t previous = ReadBiosClock(midnight);
  std::uint16_t last = ReadBiosClock(midnight);
  while (last == previous) {
    if (Ended(ended)) return;
    IdleUntilNextReading(kBiosClockCounting, ended);
    last = ReadBiosClock(midnight);
  }
  // The remaining count is kept wider than the 16-bit argument, so that a long gap between two
  // readings cannot wrap it back to a positive value.
  std::int32_t remaining = ticks;
  do {
    if (Ended(ended)) return;
    ReleaseFor(remaining, kBiosClockCounting, ended);
    platform::ActOnPendingSignals();
    std::uint16_t now = ReadBiosClock(midnight);
    // Modulo 65536 this is right across a wrap of the low word; at midnight the count also
    // skips from the day's last tick back to 0, so the ticks skipped are added back.
    std::uint16_t elapsed = static_cast<std::uint16_t>(now - last);
    if (midnight) elapsed = static_cast<std::uint16_t>(elapsed + kLowWordAtMidnight);
    remaining -= elapsed;
    last = now;
  } while (remaining > 0);
}

void WaitDosTime(std::int16_t ticks, const WaitEnd& ended) {
  // In 32 bits: 16 would wrap from 5958 ticks up (and for most negative counts), ending a
  // long wait at once or making a count below 0 a long one.
  std::int32_t hundredths = ticks / 2 + 5 * std::int32_t{ticks};
  platform::ClockService& clock = platform::Clock();
  std::uint8_t previous = clock.GetTime().hundredths;
  std::uint8_t edge = clock.GetTime().hundredths;
  while (edge == previous) {
    if (Ended(ended)) return;
    IdleUntilNextReading(kDosTimeCounting, ended);
    edge = clock.GetTime().hundredths;
  }
  do {
    if (Ended(ended)) return;
    ReleaseFor(hundredths, kDosTimeCounting, ended);
    platform::ActOnPendingSignals();
    std::uint8_t now = clock.GetTime().hundredths;
    if (now >= edge)
      hundredths -= now - edge;
    else
      hundredths -= (100 - edge) + now;  // the second changed in between
    edge = now;
  } while (hundredths > 0);
}

void WaitTickCounter(std::int16_t ticks, const WaitEnd& ended) {
  platform::ClockService& clock = platform::Clock();
  std::uint32_t start = clock.TickCount();
  std::uint32_t edge = clock.TickCount();
  while (edge == start) {
    if (Ended(ended)) return;
    IdleUntilNextReading(kTickCounterCounting, ended);
    edge = clock.TickCount();
  }
  std::int64_t elapsed = 0;
  do {
    if (Ended(ended)) return;
    ReleaseFor(ticks - elapsed, kTickCounterCounting, ended);
    platform::ActOnPendingSignals();
    std::uint32_t now = clock.TickCount();
    // The count restarts at 0 at midnight: a count below the edge is the next day's.
    elapsed = now >= edge ? static_cast<std::int64_t>(now) - edge
                          : static_cast<std::int64_t>(now) + platform::kTicksPerDay - edge;
  } while (elapsed < ticks);
}

void AdvanceDate() {
  platform::DosDate date = platform::Clock().GetDate();
  Multitasker().DaysInMonth[1] = date.year % 4 == 0 ? 29 : 28;
  if (date.month < 1 || date.month > 12) return;  // not a date DOS would give
  if (++date.day > Multitasker().DaysInMonth[date.month - 1]) {
    date.day = 1;
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  platform::Clock().SetDate(date);
}

}  // namespace bbslib
