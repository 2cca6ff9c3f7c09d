#include "platform/signals.h"

#include <signal.h>

#include "platform/program.h"

namespace platform {

namespace {
volatile sig_atomic_t pending_signal = 0;

void NoteSignal(int signal_number) {
  // The first of several stays: it decides how the program ends.
  if (!pending_signal) pending_signal = signal_number;
}
}  // namespace

void InstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

bool SignalPending() { return pending_signal != 0; }

void ActOnPendingSignals() {
  int signal_number = pending_signal;
  if (!signal_number) return;
  pending_signal = 0;
  if (signal_number == SIGINT) ControlBreak();
  EndProgram(128 + signal_number);
}

}  // namespace platform
