/*
 * Passes signal requests to the installed service and turns a noted signal into a program end.
 */
#include "platform/signals.h"

#include "platform/program.h"
#include "platform/services.h"

namespace platform {

void InstallSignalHandlers() {
  if (SignalService* signals = CurrentServices().signals) signals->Install();
}

bool SignalPending() {
  SignalService* signals = CurrentServices().signals;
  return signals && signals->Pending() != 0;
}

void ActOnPendingSignals() {
  SignalService* signals = CurrentServices().signals;
  if (!signals) return;
  // Taken before the throw, so the exit chain does not meet it again; SIGTERM, 15, ends with 143.
  const int signal_number = signals->Take();
  if (!signal_number) return;
  if (signals->IsBreak(signal_number)) ControlBreak();
  EndProgram(128 + signal_number);
}

}  // namespace platform
