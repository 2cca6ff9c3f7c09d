// Signals for tests: arrive when the test says, counted by the looks the program takes, so
// that a test can have one arrive in the middle of a long loop and see the loop act on it.
#pragma once

#include "platform/signals.h"

namespace testing_support {

class FakeSignals : public platform::SignalService {
 public:
  void Install() override { ++installs_; }
  int Pending() const override;
  int Take() override;
  // The interrupt stands for Ctrl-Break, as on the host.
  bool IsBreak(int signal_number) const override;

  // The signal arrives once the program has looked `after_looks` more times (0: now).
  void Arrive(int signal_number, int after_looks = 0);
  // How many times the program has looked (Pending or Take).
  int looks() const { return looks_; }
  int installs() const { return installs_; }

 private:
  void Look() const;

  mutable int looks_ = 0;
  mutable int pending_ = 0;
  int arriving_ = 0, arrive_at_ = 0;
  int installs_ = 0;
};

}  // namespace testing_support
