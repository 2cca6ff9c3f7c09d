// The DOS and BIOS clock from the host's real-time clock, in local time.
//
// The host keeps the calendar: SetDate changes nothing there. The program moves its date on by
// one day when the BIOS clock reports midnight; the host has already done so, and since the
// date is always read from the host, the program's view of it stays right across midnight.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "platform/clock.h"

namespace platform::posix {

// A moment as the local calendar shows it.
struct LocalMoment {
  std::tm local = {};    // broken-down local time (tm_year, tm_yday, tm_hour, ...)
  long nanoseconds = 0;  // within the second
};

LocalMoment LocalNow();

// Timer ticks since local midnight for a moment, at 1193180/65536 per second, below
// kTicksPerDay.
std::uint32_t TicksSinceMidnight(const LocalMoment& moment);

class PosixClock : public ClockService {
 public:
  explicit PosixClock(std::function<LocalMoment()> now = LocalNow);

  DosTime GetTime() override;
  DosDate GetDate() override;
  void SetDate(const DosDate& date) override;
  std::uint32_t TickCount() override;
  std::uint16_t ReadBiosClock(bool& midnight_passed) override;

 private:
  std::function<LocalMoment()> now_;
  bool read_before_ = false;
  int last_year_ = 0, last_day_of_year_ = 0;  // the local day of the previous BIOS clock read
};

}  // namespace platform::posix
