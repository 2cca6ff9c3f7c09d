// The host as the program's multitasker probes see it: none of the DOS multitaskers runs here.
// Every time-slice release gives the processor away for real, by sleeping in the program's one
// wait for as long as the waiter allows, so that keys are taken in and a signal (SIGTERM,
// SIGHUP, Ctrl-Break) ends a long wait at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/host.h"
#include "platform/posix/event_wait.h"

namespace platform::posix {

class PosixHost : public HostServices {
 public:
  explicit PosixHost(EventWait& wait = TheEventWait()) : wait_(wait) {}

  // How long a release sleeps when the waiter has not said how long it may.
  static constexpr std::int32_t kReleaseMicroseconds = 5'000;

  bool DesqviewPresent() override { return false; }
  bool WindowsEnhancedPresent() override { return false; }
  bool WindowsStandardPresent() override { return false; }
  bool DoubleDosPresent() override { return false; }
  // 5.0: new enough for multinode region locking.
  DosVersionNumber DosVersion() override { return {5, 0}; }

  void DesqviewRelease() override { GiveAwayTimeSlice(); }
  void DoubleDosRelease() override { GiveAwayTimeSlice(); }
  bool VirtualMachineRelease() override {
    GiveAwayTimeSlice();
    return true;
  }
  void DosIdle() override { GiveAwayTimeSlice(); }
  void EnableInterrupts() override {}
  void LimitNextRelease(std::int32_t microseconds) override {
    next_release_microseconds_ = std::max<std::int32_t>(microseconds, 0);
  }

 private:
  void GiveAwayTimeSlice();
  EventWait& wait_;
  std::int32_t next_release_microseconds_ = kReleaseMicroseconds;
};

}  // namespace platform::posix
