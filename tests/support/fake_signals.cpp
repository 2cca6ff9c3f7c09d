/*
 * Holds one pending and one scheduled signal; the count of looks decides when the scheduled one
 * becomes pending.
 */
#include "tests/support/fake_signals.h"

#include <csignal>

namespace testing_support {

void FakeSignals::Look() const {
  ++looks_;
  // A due signal waits while another is pending, and lands on the first look after that one is
  // taken.
  if (arriving_ && looks_ >= arrive_at_ && !pending_) {
    pending_ = arriving_;
    const_cast<FakeSignals*>(this)->arriving_ = 0;
  }
}

int FakeSignals::Pending() const {
  Look();
  return pending_;
}

int FakeSignals::Take() {
  Look();
  const int taken = pending_;
  pending_ = 0;
  return taken;
}

bool FakeSignals::IsBreak(int signal_number) const { return signal_number == SIGINT; }

void FakeSignals::Arrive(int signal_number, int after_looks) {
  if (after_looks == 0) {
    if (!pending_) pending_ = signal_number;
    return;
  }
  arriving_ = signal_number;
  arrive_at_ = looks_ + after_looks;
}

}  // namespace testing_support
