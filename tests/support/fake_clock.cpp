/*
 * Keeps the time of day as one count of hundredths. GetTime, TickCount and ReadBiosClock each take
 * exactly one Step before they answer, so a loop polling them sees time pass; GetDate does not
 * step.
 */
#include "tests/support/fake_clock.h"

namespace testing_support {

namespace {
constexpr std::int64_t kDay = 24LL * 3600 * 100;
}

void FakeClock::SetTimeOfDay(int hour, int minute, int second, int hundredths) {
  hundredths_ = ((hour * 60LL + minute) * 60 + second) * 100 + hundredths;
}

void FakeClock::SetHundredths(std::int64_t hundredths_since_midnight) {
  hundredths_ = hundredths_since_midnight;
}

void FakeClock::Advance(std::int64_t hundredths) {
  hundredths_ += hundredths;
  // Loops because one move may span days: 17,280,000 from midnight is two passes, two dates on,
  // and leaves 0.
  while (hundredths_ >= kDay) {
    hundredths_ -= kDay;
    midnight_flag_ = true;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = days[date_.month - 1] + (date_.month == 2 && date_.year % 4 == 0 ? 1 : 0);
    if (++date_.day > last) {
      date_.day = 1;
      if (++date_.month > 12) date_.month = 1, ++date_.year;
    }
  }
}

void FakeClock::Step() {
  ++readings_;
  if (step_) Advance(step_);
}

platform::DosTime FakeClock::GetTime() {
  Step();
  std::int64_t h = hundredths_;
  return {static_cast<std::uint8_t>(h / 360000), static_cast<std::uint8_t>(h / 6000 % 60),
          static_cast<std::uint8_t>(h / 100 % 60), static_cast<std::uint8_t>(h % 100)};
}

std::uint32_t FakeClock::TickCount() {
  Step();
  return static_cast<std::uint32_t>(hundredths_ * platform::kTicksPerSecond / 100.0);
}

std::uint16_t FakeClock::ReadBiosClock(bool& midnight_passed) {
  std::uint32_t ticks = TickCount();
  // Read after TickCount, whose step may itself cross midnight; clearing it then reports that
  // midnight once, even if several passed.
  midnight_passed = midnight_flag_;
  midnight_flag_ = false;
  return static_cast<std::uint16_t>(ticks);
}

}  // namespace testing_support
