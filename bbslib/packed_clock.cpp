/*
 * Reads the platform clock anew on each call and narrows the result to the packed records' fields.
 */
#include "bbslib/packed_clock.h"

#include "platform/clock.h"
#include "platform/services.h"

namespace bbslib {

PackedDate TodayPacked() {
  platform::DosDate today = platform::Clock().GetDate();
  // Drops the century: 1999 gives 99 and 2005 gives 5.
  return {static_cast<std::uint8_t>(today.year % 100), today.month, today.day};
}

PackedTime NowPacked() {
  platform::DosTime now = platform::Clock().GetTime();
  return {now.hour, now.minute};
}

}  // namespace bbslib
