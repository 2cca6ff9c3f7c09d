#include "platform/posix/posix_clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using platform::posix::LocalMoment;
using platform::posix::PosixClock;
using platform::posix::TicksSinceMidnight;

LocalMoment At(int year, int month, int day, int hour, int minute, int second,
               long nanoseconds = 0) {
  LocalMoment moment;
  moment.local.tm_year = year - 1900;
  moment.local.tm_mon = month - 1;
  moment.local.tm_mday = day;
  moment.local.tm_hour = hour;
  moment.local.tm_min = minute;
  moment.local.tm_sec = second;
  // Day of the year, as the C library fills it in.
  std::tm copy = moment.local;
  copy.tm_isdst = -1;
  timegm(&copy);
  moment.local.tm_yday = copy.tm_yday;
  moment.nanoseconds = nanoseconds;
  return moment;
}

TEST(PosixClock, TicksCountFromLocalMidnightAtThePcTimerRate) {
  struct Case {
    int hour, minute, second;
    long nanoseconds;
    std::uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {0, 0, 0, 54'000'000, 0},  // a tick is about 54.9 ms
      {0, 0, 0, 55'000'000, 1},
      {0, 0, 1, 0, 18},  // 18.2 per second
      {0, 0, 10, 0, 182},
      {1, 0, 0, 0, 65543},  // the low word wraps after about an hour
      {12, 0, 0, 0, 786520},
      {23, 59, 59, 999'999'999, 0x1800AF},  // below a whole day
      {23, 59, 60, 500'000'000, 0x1800AF},  // a leap second too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                 std::to_string(c.second) + "." + std::to_string(c.nanoseconds));
    EXPECT_EQ(TicksSinceMidnight(At(2026, 12, 22, c.hour, c.minute, c.second, c.nanoseconds)),
              c.ticks);
  }
}

TEST(PosixClock, TimeAndDateAreTheLocalCalendars) {
  LocalMoment now = At(2026, 12, 22, 13, 45, 7, 987'654'321);
  PosixClock clock([&] { return now; });
  platform::DosTime time = clock.GetTime();
  EXPECT_EQ(time.hour, 13);
  EXPECT_EQ(time.minute, 45);
  EXPECT_EQ(time.second, 7);
  EXPECT_EQ(time.hundredths, 98);
  platform::DosDate date = clock.GetDate();
  EXPECT_EQ(date.year, 2026);
  EXPECT_EQ(date.month, 12);
  EXPECT_EQ(date.day, 22);
  // The host keeps the calendar: setting the date changes nothing.
  clock.SetDate({2026, 12, 23});
  EXPECT_EQ(clock.GetDate().day, 22);
  EXPECT_EQ(clock.TickCount(), TicksSinceMidnight(now));
}

TEST(PosixClock, BiosClockReportsEachNewDayOnce) {
  LocalMoment now = At(2026, 12, 31, 23, 59, 59);
  PosixClock clock([&] { return now; });
  bool midnight = true;
  EXPECT_EQ(clock.ReadBiosClock(midnight), TicksSinceMidnight(now) & 0xFFFF);
  EXPECT_FALSE(midnight);  // nothing to compare with at the first read
  clock.ReadBiosClock(midnight);
  EXPECT_FALSE(midnight);
  now = At(2027, 1, 1, 0, 0, 1);
  EXPECT_EQ(clock.ReadBiosClock(midnight), 18);
  EXPECT_TRUE(midnight);
  clock.ReadBiosClock(midnight);
  EXPECT_FALSE(midnight);  // cleared by the read
  // Other readings do not take the indication away.
  now = At(2027, 1, 2, 1, 0, 0);
  clock.GetTime();
  clock.TickCount();
  EXPECT_EQ(clock.ReadBiosClock(midnight), 65543 & 0xFFFF);
  EXPECT_TRUE(midnight);
}

TEST(PosixClock, RealClockShowsTodaysLocalDate) {
  PosixClock clock;
  for (int attempt = 0; attempt < 2; ++attempt) {  // once more if midnight came in between
    std::time_t seconds = std::time(nullptr);
    std::tm local;
    localtime_r(&seconds, &local);
    platform::DosDate date = clock.GetDate();
    if (date.day != local.tm_mday && attempt == 0) continue;
    EXPECT_EQ(date.year, local.tm_year + 1900);
    EXPECT_EQ(date.month, local.tm_mon + 1);
    EXPECT_EQ(date.day, local.tm_mday);
    break;
  }
  EXPECT_LT(clock.TickCount(), platform::kTicksPerDay);
}

}  // namespace
