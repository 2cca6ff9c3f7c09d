#include "platform/posix/posix_signals.h"

#include <signal.h>
#include <unistd.h>

#include "platform/posix/terminal_handback.h"

namespace platform::posix {

namespace {

// Default action: end the process. (SIGIO is SIGPOLL on the hosts that have both.)
constexpr int kNotedSignals[] = {
    SIGINT,    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGPIPE,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

volatile sig_atomic_t pending_signal = 0;

void NoteSignal(int signal_number) {
  // The first of several stays: it decides how the program ends.
  if (!pending_signal) pending_signal = signal_number;
}

// A write beyond the file-size limit (ulimit -f) raises SIGXFSZ in the writing process, sent by
// the kernel in the process's own name, and then fails with EFBIG, which the writer reports as
// a full disk. That one is the write's answer, not a request to end; a SIGXFSZ from elsewhere
// is noted as any other.
void NoteFileSizeSignal(int signal_number, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
  NoteSignal(signal_number);
}

void HandBackAndCrash(int signal_number) {
  // The handler was reset on entry (SA_RESETHAND) and the signal is not held (SA_NODEFER), so
  // raising it again takes the default action at once.
  HandBackAfterCrash();
  raise(signal_number);
}

}  // namespace

PosixSignals& HostSignals() {
  static PosixSignals signals;
  return signals;
}

void AddNotedSignals(sigset_t& set) {
  for (int signal_number : kNotedSignals) sigaddset(&set, signal_number);
}

void PosixSignals::Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  struct sigaction note = {};
  note.sa_handler = NoteSignal;
  sigemptyset(&note.sa_mask);
  note.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once
  for (int signal_number : kNotedSignals) {
    // A signal the parent set to be ignored (nohup, a background job of a script) stays
    // ignored, as the caller meant.
    struct sigaction found = {};
    if (sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &note, nullptr);
  }
  struct sigaction file_size = note;
  file_size.sa_sigaction = NoteFileSizeSignal;
  file_size.sa_flags = SA_SIGINFO;
  struct sigaction found = {};
  if (sigaction(SIGXFSZ, nullptr, &found) == 0 && found.sa_handler != SIG_IGN)
    sigaction(SIGXFSZ, &file_size, nullptr);

  SaveFoundTerminalModes();
  struct sigaction crash = {};
  crash.sa_handler = HandBackAndCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal_number : kCrashSignals) sigaction(signal_number, &crash, nullptr);
}

int PosixSignals::Pending() const { return pending_signal; }

int PosixSignals::Take() {
  const int signal_number = pending_signal;
  pending_signal = 0;
  return signal_number;
}

}  // namespace platform::posix
