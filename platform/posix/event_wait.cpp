#include "platform/posix/event_wait.h"

#include <errno.h>
#include <poll.h>

#include "platform/posix/signal_hold.h"
#include "platform/signals.h"

namespace platform::posix {

PollWait& TheEventWait() {
  static PollWait wait;
  return wait;
}

bool PollWait::Until(const std::optional<std::chrono::nanoseconds>& timeout,
                     const std::function<bool()>& ready) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout.value_or(Clock::duration::zero());
  // Held from the first look on, so that none arrives between a look and the sleep.
  SignalHold hold;
  for (;;) {
    ActOnPendingSignals();
    if (ready()) return true;
    timespec left_timeout{};
    const timespec* sleep_timeout = nullptr;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      left_timeout = TimeoutOf(left);
      sleep_timeout = &left_timeout;
    }
    const int descriptor = input_ ? input_->Descriptor() : -1;
    pollfd watched{descriptor, POLLIN, 0};
    const int woken = ppoll(&watched, descriptor >= 0 ? 1 : 0, sleep_timeout, hold.previous());
    if (woken == 0) {
      return false;  // the time is up, and nothing came meanwhile: nothing to look at again
    } else if (woken == 1) {
      input_->Polled(watched.revents);
    } else if (woken < 0 && errno == EINTR) {
      ActOnPendingSignals();
      return ready();  // a signal the program goes on after: its caller has a look
    }
  }
}

void PollWait::Release(std::int32_t microseconds) {
  Until(std::chrono::microseconds(microseconds), [this] { return input_ && input_->TakeKeys(); });
}

}  // namespace platform::posix
