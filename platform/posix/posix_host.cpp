#include "platform/posix/posix_host.h"

#include <time.h>

#include "platform/signals.h"

namespace platform::posix {

void PosixHost::GiveAwayTimeSlice() {
  // A signal cuts the sleep short (the handlers do not restart calls) and is acted on at once.
  timespec pause = {0, kReleaseNanoseconds};
  nanosleep(&pause, nullptr);
  ActOnPendingSignals();
}

}  // namespace platform::posix
