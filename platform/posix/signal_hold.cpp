/*
 * Sleeps for a span that a signal can cut short.
 */
#include "platform/posix/signal_hold.h"

#include <poll.h>

#include "platform/signals.h"

namespace platform::posix {

void SleepForSignals(std::int32_t microseconds) {
  SignalHold hold;
  ActOnPendingSignals();
  const timespec timeout = TimeoutOf(std::chrono::microseconds(microseconds));
  // A signal held back since the look is delivered here.
  ppoll(nullptr, 0, &timeout, hold.previous());
  ActOnPendingSignals();
}

}  // namespace platform::posix
