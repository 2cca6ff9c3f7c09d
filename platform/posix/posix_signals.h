// Signals on a POSIX host. Every signal whose default action ends the process, and which may
// be caught, is noted and acted on in order: the interrupt as Ctrl-Break, the others as an end
// with 128 + its number. SIGKILL and SIGSTOP cannot be caught; the job-control signals (SIGTSTP,
// SIGTTIN, SIGTTOU, SIGCONT) keep their actions, which curses handles around a stop.
//
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS) cannot end in order, since the
// program's state is not to be trusted: its handler only gives the terminal back
// (terminal_handback.h), then lets the signal's default action end the process.
#pragma once

#include <signal.h>

#include "platform/signals.h"

namespace platform::posix {

class PosixSignals : public SignalService {
 public:
  void Install() override;
  int Pending() const override;
  int Take() override;
  bool IsBreak(int signal_number) const override { return signal_number == SIGINT; }
};

// The one service of the process (its handlers are process-wide).
PosixSignals& HostSignals();

// Adds the signals that are noted to `set`, for waits that hold them back until they sleep.
void AddNotedSignals(sigset_t& set);

}  // namespace platform::posix
