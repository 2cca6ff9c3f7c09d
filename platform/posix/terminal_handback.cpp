#include "platform/posix/terminal_handback.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "platform/posix/plain_text.h"
#include "platform/posix/terminfo_strings.h"

// Last: it defines a macro for every capability name.
#include <term.h>

namespace platform::posix {

namespace {

// Written once, before the crash handler that reads them is installed.
termios found_modes;
int modes_descriptor = -1;

// Filled outside any handler; its length is zero while it changes.
char crash_handback[512];
volatile sig_atomic_t crash_handback_length = 0;

void SetCrashHandback(std::string_view bytes) {
  crash_handback_length = 0;
  std::size_t length = std::min(bytes.size(), sizeof crash_handback);
  bytes.copy(crash_handback, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the bytes before their length
  crash_handback_length = static_cast<sig_atomic_t>(length);
}

// The window's height in rows; 0 when the terminal does not say.
int WindowRows() {
  winsize window{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 ? window.ws_row : 0;
}

}  // namespace

void SaveFoundTerminalModes() {
  if (modes_descriptor >= 0) return;
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO}) {
    if (isatty(descriptor) && tcgetattr(descriptor, &found_modes) == 0) {
      modes_descriptor = descriptor;
      return;
    }
  }
}

// Setting the scroll region moves the cursor, so the move comes after it.
std::string HandbackBytes(int window_rows, int screen_rows, int row) {
  std::string bytes = Expanded(tigetstr("sgr0")) + Expanded(tigetstr("op")) +
                      Expanded(tigetstr("rmkx")) + Expanded(tigetstr("cnorm"));
  char* region = tigetstr("csr");
  if (Usable(region)) bytes += Expanded(tiparm(region, 0, std::max(window_rows, screen_rows) - 1));
  char* move = tigetstr("cup");
  if (row < screen_rows || row < window_rows) {
    bytes += Expanded(tiparm(move, row, 0));
  } else {
    bytes += Expanded(tiparm(move, screen_rows - 1, 0)) + "\r\n";
  }
  return bytes;
}

void PrepareCrashHandback(int screen_rows) {
  SetCrashHandback(HandbackBytes(WindowRows(), screen_rows, screen_rows));
}

void HandBackInOrder(int rows_in_use, bool terminal_gone) {
  SetCrashHandback({});
  if (terminal_gone) return;
  int height = LINES;
  endwin();
  // Curses leaves the cursor on the last row it knows of; the prompt belongs below the screen.
  WriteAll(STDOUT_FILENO, HandbackBytes(WindowRows(), height, rows_in_use));
}

void HandBackAfterCrash() {
  if (modes_descriptor >= 0) tcsetattr(modes_descriptor, TCSANOW, &found_modes);
  for (std::size_t sent = 0, length = crash_handback_length; sent < length;) {
    ssize_t written = write(STDOUT_FILENO, crash_handback + sent, length - sent);
    if (written <= 0) break;
    sent += static_cast<std::size_t>(written);
  }
}

}  // namespace platform::posix
