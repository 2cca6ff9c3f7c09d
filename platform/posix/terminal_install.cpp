#include <clocale>

#include "platform/console.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/terminal_keyboard.h"
#include "platform/posix/terminal_presenter.h"
#include "platform/services.h"
#include "platform/signals.h"

namespace platform::posix {

void InstallTerminal() {
  // The character type only: wide characters and the terminal's encoding follow the user's
  // locale; numbers and messages keep the program's own forms.
  std::setlocale(LC_CTYPE, "");
  static TerminalPresenter presenter;
  static TerminalKeyboard keyboard(presenter);
  TheConsole().SetPresenter(&presenter);
  CurrentServices().keyboard = &keyboard;
  // The terminal is handed back in order only when the signals that end the program are noted.
  if (!CurrentServices().signals) CurrentServices().signals = &HostSignals();
  InstallSignalHandlers();
}

}  // namespace platform::posix
