// A clock that tests steer: it stands still until told to move, or moves by a fixed step on
// every reading so that waits that poll it come to an end.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace testing_support {

class FakeClock : public platform::ClockService {
 public:
  // Time of day in hundredths of a second since midnight.
  void SetTimeOfDay(int hour, int minute, int second, int hundredths = 0);
  void SetHundredths(std::int64_t hundredths_since_midnight);
  std::int64_t Hundredths() const { return hundredths_; }
  // Moves time on; crossing midnight advances the date and raises the midnight indication.
  void Advance(std::int64_t hundredths);
  // Every reading of the time or tick count first advances the clock by this much.
  void SetStepPerReading(std::int64_t hundredths) { step_ = hundredths; }
  void SetDate(int year, int month, int day) {
    date_ = {static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
             static_cast<std::uint8_t>(day)};
  }
  int readings() const { return readings_; }
  const std::vector<platform::DosDate>& dates_set() const { return dates_set_; }

  platform::DosTime GetTime() override;
  platform::DosDate GetDate() override { return date_; }
  void SetDate(const platform::DosDate& date) override {
    dates_set_.push_back(date);
    date_ = date;
  }
  std::uint32_t TickCount() override;
  std::uint16_t ReadBiosClock(bool& midnight_passed) override;

 private:
  void Step();
  std::int64_t hundredths_ = 0;
  std::int64_t step_ = 0;
  int readings_ = 0;
  bool midnight_flag_ = false;
  platform::DosDate date_{2026, 12, 22};
  std::vector<platform::DosDate> dates_set_;
};

}  // namespace testing_support
