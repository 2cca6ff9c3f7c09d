#include "platform/posix/posix_host.h"

#include "platform/posix/signal_hold.h"
#include "platform/services.h"

namespace platform::posix {

void PosixHost::GiveAwayTimeSlice() {
  const std::int32_t microseconds = std::exchange(next_release_microseconds_, kReleaseMicroseconds);
  // The keyboard's wait takes keys in meanwhile (and acts on Ctrl-C and the signals at once);
  // before the terminal is up only the signals can end the sleep.
  if (KeyboardService* keyboard = CurrentServices().keyboard) {
    keyboard->ListenFor(microseconds);
    return;
  }
  SleepForSignals(microseconds);
}

}  // namespace platform::posix
