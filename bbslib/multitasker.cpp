/*
 * Probes once for the host multitasker and keeps the answer in shared state, which
 * ReleaseTimeSlice then uses to pick the call that gives up the processor.
 */
#include "bbslib/multitasker.h"

#include "bbslib/pause_ticks.h"
#include "platform/services.h"

namespace bbslib {

namespace {
MultitaskerState state;
}  // namespace

MultitaskerState& Multitasker() { return state; }

void DetectMultitasker() {
  state = MultitaskerState{};
  DelayMethod() = kDelayDosTime;
  platform::HostServices& host = platform::Host();
  // The first probe that succeeds decides and the later ones are not made, so their order matters.
  if (host.DesqviewPresent())
    state.MultitaskerKind = DesqView;
  else if (host.WindowsEnhancedPresent())
    state.MultitaskerKind = WindowsEnhanced;
  else if (host.DosVersion().major == 20)
    state.MultitaskerKind = Os2;
  else if (host.WindowsStandardPresent())
    state.MultitaskerKind = WindowsStandard;
  else if (host.DoubleDosPresent())
    state.MultitaskerKind = DoubleDos;
}

void ReleaseTimeSlice() {
  platform::HostServices& host = platform::Host();
  switch (state.MultitaskerKind) {
    case DesqView:
      host.DesqviewRelease();
      break;
    case DoubleDos:
      host.DoubleDosRelease();
      break;
    // Every other kind, including no multitasker, comes here. One refused release clears the flag,
    // and later calls go straight to DosIdle until the state is reset.
    default:
      if (state.VmReleaseSupported) {
        if (!host.VirtualMachineRelease()) {
          state.VmReleaseSupported = false;
          host.DosIdle();
        }
      } else {
        host.DosIdle();
      }
      break;
  }
  host.EnableInterrupts();
}

}  // namespace bbslib
