/*
 * Each release uses up the limit set, restoring the default.
 */
#include "platform/posix/posix_host.h"

namespace platform::posix {

void PosixHost::GiveAwayTimeSlice() {
  wait_.Release(std::exchange(next_release_microseconds_, kReleaseMicroseconds));
}

}  // namespace platform::posix
