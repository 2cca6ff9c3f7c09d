#include "platform/process.h"

#include <signal.h>

#include <cerrno>

namespace platform {

bool ProcessExists(int process_id) {
  if (process_id <= 0) return false;
  // Signal 0 checks without sending; EPERM means it is there but not ours.
  return kill(process_id, 0) == 0 || errno == EPERM;
}

}  // namespace platform
