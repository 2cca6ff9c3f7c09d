/*
 * Fills the current Services with pointers to function-local statics and to what HostSignals
 * returns; being static, the four objects outlive the call, and a repeated call installs the same
 * ones again.
 */
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_heap.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/posix_signals.h"
#include "platform/services.h"

namespace platform::posix {

void InstallHostServices() {
  static PosixClock clock;
  static PosixFileService files;
  static PosixHost host;
  static PosixHeap heap;
  Services& services = CurrentServices();
  services.clock = &clock;
  services.files = &files;
  services.host = &host;
  services.heap = &heap;
  services.signals = &HostSignals();
}

}  // namespace platform::posix
