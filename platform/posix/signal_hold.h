// Holds back the signals that end a wait while the wait looks for them, so that none can
// arrive between the look and the sleep; ppoll with previous() lets them in only while it
// sleeps.
#pragma once

#include <signal.h>
#include <time.h>

#include <chrono>

#include "platform/posix/posix_signals.h"

namespace platform::posix {

class SignalHold {
 public:
  SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    AddNotedSignals(held);
    sigaddset(&held, SIGWINCH);
    sigaddset(&held, SIGCONT);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalHold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  const sigset_t* previous() const { return &previous_; }

 private:
  sigset_t previous_;
};

// A span as ppoll takes its timeout.
inline timespec TimeoutOf(std::chrono::nanoseconds span) {
  return {static_cast<time_t>(span.count() / 1'000'000'000),
          static_cast<long>(span.count() % 1'000'000'000)};
}

}  // namespace platform::posix
