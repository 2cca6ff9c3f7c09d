// The host as the program's multitasker probes see it: none of the DOS multitaskers runs here.
// Every time-slice release gives the processor away for real, by sleeping a little, and acts
// on a pending signal (SIGTERM, SIGHUP, Ctrl-Break) so that a long wait ends when asked to.
#pragma once

#include "platform/host.h"

namespace platform::posix {

class PosixHost : public HostServices {
 public:
  // How long one release sleeps. A wait loop that releases on every pass then makes about 200
  // passes a second: next to no processor time, and it ends within this much of its target.
  static constexpr long kReleaseNanoseconds = 5'000'000;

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

 private:
  static void GiveAwayTimeSlice();
};

}  // namespace platform::posix
