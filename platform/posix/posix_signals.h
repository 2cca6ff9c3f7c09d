// Signals on a POSIX host. Every signal whose default action ends the process, and which may
// be caught, is noted and acted on in order: the interrupt as Ctrl-Break, the others as an end
// with 128 + its number. SIGKILL and SIGSTOP cannot be caught; the job-control signals (SIGTSTP,
// SIGTTIN, SIGTTOU, SIGCONT) keep their actions, which curses handles around a stop.
//
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS) cannot end in order, since the
// program's state is not to be trusted: its handler only puts the terminal's modes back as the
// program found them and sends the bytes the presenter left ready (scroll region, cursor,
// attributes), then lets the signal's default action end the process, so that the shell is not
// left without echo and line editing, nor with a hidden cursor or a part of its window.
#pragma once

#include <signal.h>

#include <string_view>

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

// The bytes a crash sends to standard output after the modes are back; empty: none. Kept in a
// buffer of the handler's own (what does not fit is cut).
void SetCrashHandback(std::string_view bytes);

// Adds the signals that are noted to `set`, for waits that hold them back until they sleep.
void AddNotedSignals(sigset_t& set);

}  // namespace platform::posix
