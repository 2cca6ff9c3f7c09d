// The clock as DOS and the BIOS show it. The host keeps the calendar: nothing here ever sets
// the host's clock.
#pragma once

#include <cstdint>

namespace platform {

struct DosTime {
  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct DosDate {
  std::uint16_t year = 1980;
  std::uint8_t month = 1, day = 1;
};

// Timer ticks per second of the PC timer (1193180 / 65536).
constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
// Ticks in a whole day; the count restarts at 0 at midnight.
constexpr std::uint32_t kTicksPerDay = 0x1800B0;

class ClockService {
 public:
  virtual ~ClockService() = default;
  // Time of day with hundredths (DOS get time).
  virtual DosTime GetTime() = 0;
  // Today's date (DOS get date).
  virtual DosDate GetDate() = 0;
  // DOS set date. On a host that keeps its own calendar this changes nothing there.
  virtual void SetDate(const DosDate& date) = 0;
  // The 32-bit tick count since midnight (BIOS data area 0040h:006Ch).
  virtual std::uint32_t TickCount() = 0;
  // BIOS read clock: the low 16 bits of the tick count; `midnight_passed` reports (and clears)
  // the indication that midnight has passed since the last such read.
  virtual std::uint16_t ReadBiosClock(bool& midnight_passed) = 0;
};

}  // namespace platform
