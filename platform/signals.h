// Signals the program acts on: SIGINT is Ctrl-Break; SIGTERM and SIGHUP end the program in
// order (exit chain, terminal restored). Handlers only note the signal; the program acts on it
// when it waits, so that no file is left half written.
#pragma once

namespace platform {

void InstallSignalHandlers();
// Acts on a signal that arrived since the last call: Ctrl-Break for SIGINT, an end with exit
// code 128 + the signal's number for SIGTERM and SIGHUP. Returns when none is pending.
void ActOnPendingSignals();
// True when a signal is pending (for loops that must stop waiting).
bool SignalPending();

}  // namespace platform
