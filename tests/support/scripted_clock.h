// A clock whose readings are given one by one, for tests of the exact arithmetic of waits:
// each reading takes the next value of its script, and a wait that reads more than the script
// holds fails the test.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"

namespace testing_support {

struct BiosReading {
  std::uint16_t low_word;
  bool midnight = false;
};

class ScriptedClock : public platform::ClockService {
 public:
  std::deque<BiosReading> bios;
  std::deque<std::uint8_t> hundredths;
  std::deque<std::uint32_t> ticks;
  platform::DosDate date{2026, 12, 22};
  std::vector<platform::DosDate> dates_set;

  bool Exhausted() const { return bios.empty() && hundredths.empty() && ticks.empty(); }

  platform::DosTime GetTime() override {
    platform::DosTime time{12, 0, 0, Next(hundredths)};
    return time;
  }
  platform::DosDate GetDate() override { return date; }
  void SetDate(const platform::DosDate& new_date) override {
    dates_set.push_back(new_date);
    date = new_date;
  }
  std::uint32_t TickCount() override { return Next(ticks); }
  std::uint16_t ReadBiosClock(bool& midnight_passed) override {
    BiosReading reading = Next(bios);
    midnight_passed = reading.midnight;
    return reading.low_word;
  }

 private:
  template <typename T>
  static T Next(std::deque<T>& script) {
    if (script.empty()) throw std::logic_error("ScriptedClock: read past the end of the script");
    T value = script.front();
    script.pop_front();
    return value;
  }
};

}  // namespace testing_support
