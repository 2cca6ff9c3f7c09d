#include <fcntl.h>
#include <unistd.h>

#include <clocale>

#include "platform/console.h"
#include "platform/posix/event_wait.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/terminal_keyboard.h"
#include "platform/posix/terminal_presenter.h"
#include "platform/posix/text_presenter.h"
#include "platform/services.h"
#include "platform/signals.h"

namespace platform::posix {

namespace {

// Keys come from standard input when it is the terminal; otherwise (input from a file or a
// pipe) from the controlling terminal, as a pager takes them. -1 when there is neither.
int KeyInput() {
  if (isatty(STDIN_FILENO)) return STDIN_FILENO;
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0 && !isatty(terminal)) {
    close(terminal);
    return -1;
  }
  return terminal;
}

}  // namespace

void InstallTerminal() {
  // The character type only: wide characters and the terminal's encoding follow the user's
  // locale; numbers and messages keep the program's own forms.
  std::setlocale(LC_CTYPE, "");
  // The terminal is handed back in order only when the signals that end the program are noted.
  if (!CurrentServices().signals) CurrentServices().signals = &HostSignals();
  InstallSignalHandlers();
  if (!isatty(STDOUT_FILENO)) {
    static TextPresenter text;
    static TextKeyboard no_keys;
    TheConsole().SetPresenter(&text);
    CurrentServices().keyboard = &no_keys;
    return;
  }
  static TerminalPresenter presenter(KeyInput());
  static TerminalKeyboard keyboard(presenter, TheEventWait());
  TheConsole().SetPresenter(&presenter);
  CurrentServices().keyboard = &keyboard;
}

}  // namespace platform::posix
