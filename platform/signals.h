// Signals from the host: the terminal's interrupt is Ctrl-Break; every other signal that would
// kill the program ends it in order (exit chain, terminal restored, last screen kept) with exit
// code 128 + its number. A signal is only noted when it arrives; the program acts on it at the
// next look, which every loop that can run long takes, so that no file is left half written.
#pragma once

namespace platform {

class SignalService {
 public:
  virtual ~SignalService() = default;
  // Starts noting signals (a second call changes nothing).
  virtual void Install() = 0;
  // The number of the signal noted first and not yet taken; 0 when none.
  virtual int Pending() const = 0;
  // The pending signal's number, which is no longer pending then; 0 when none.
  virtual int Take() = 0;
  // Does this signal stand for Ctrl-Break?
  virtual bool IsBreak(int signal_number) const = 0;
};

// These go through the signal service that is installed; without one no signal is noted.
void InstallSignalHandlers();
// Acts on a noted signal: Ctrl-Break for the interrupt, else an end with exit code 128 + the
// signal's number. Returns when none is pending.
void ActOnPendingSignals();
// True when a signal is pending (for loops that must stop waiting).
bool SignalPending();

}  // namespace platform
