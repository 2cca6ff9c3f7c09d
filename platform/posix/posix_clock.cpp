#include "platform/posix/posix_clock.h"

#include <time.h>

#include <algorithm>
#include <utility>

namespace platform::posix {

LocalMoment LocalNow() {
  static const bool zone_loaded = (tzset(), true);
  (void)zone_loaded;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  LocalMoment moment;
  localtime_r(&now.tv_sec, &moment.local);
  moment.nanoseconds = now.tv_nsec;
  return moment;
}

std::uint32_t TicksSinceMidnight(const LocalMoment& moment) {
  const std::tm& t = moment.local;
  const std::int64_t seconds = t.tm_hour * 3600LL + t.tm_min * 60LL + std::min(t.tm_sec, 59);
  // A leap second (tm_sec 60) holds the count at the last moment of its minute, so that the
  // count never runs backwards.
  const std::int64_t microseconds =
      t.tm_sec > 59 ? seconds * 1000000 + 999999 : seconds * 1000000 + moment.nanoseconds / 1000;
  const std::int64_t ticks = microseconds * 1193180 / (65536LL * 1000000);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ticks, 0, kTicksPerDay - 1));
}

PosixClock::PosixClock(std::function<LocalMoment()> now) : now_(std::move(now)) {}

DosTime PosixClock::GetTime() {
  LocalMoment moment = now_();
  const bool leap_second = moment.local.tm_sec > 59;  // shown as the minute's last hundredth
  return {static_cast<std::uint8_t>(moment.local.tm_hour),
          static_cast<std::uint8_t>(moment.local.tm_min),
          static_cast<std::uint8_t>(leap_second ? 59 : moment.local.tm_sec),
          static_cast<std::uint8_t>(leap_second ? 99 : moment.nanoseconds / 10000000)};
}

DosDate PosixClock::GetDate() {
  LocalMoment moment = now_();
  return {static_cast<std::uint16_t>(moment.local.tm_year + 1900),
          static_cast<std::uint8_t>(moment.local.tm_mon + 1),
          static_cast<std::uint8_t>(moment.local.tm_mday)};
}

void PosixClock::SetDate(const DosDate&) {}

std::uint32_t PosixClock::TickCount() { return TicksSinceMidnight(now_()); }

std::uint16_t PosixClock::ReadBiosClock(bool& midnight_passed) {
  // Ticks and day from one reading, so that a read at midnight cannot disagree with itself.
  LocalMoment moment = now_();
  midnight_passed = read_before_ && (moment.local.tm_year != last_year_ ||
                                     moment.local.tm_yday != last_day_of_year_);
  read_before_ = true;
  last_year_ = moment.local.tm_year;
  last_day_of_year_ = moment.local.tm_yday;
  return static_cast<std::uint16_t>(TicksSinceMidnight(moment));
}

}  // namespace platform::posix
