#include "platform/posix/text_presenter.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/plain_text.h"
#include "platform/posix/signal_hold.h"
#include "platform/program.h"
#include "platform/signals.h"

namespace platform::posix {

void TextPresenter::WriteText(std::string_view cp437, std::uint8_t) {
  WriteAll(STDOUT_FILENO, LineModeText(cp437, LocaleIsUtf8()));
}

void TextPresenter::WriteLineEnd() { WriteAll(STDOUT_FILENO, "\n"); }

void TextPresenter::Finish(const Console& console) {
  if (console.FullScreen()) WriteAll(STDOUT_FILENO, ScreenText(console, LocaleIsUtf8()));
}

bool TextKeyboard::KeyPressed() {
  ActOnPendingSignals();
  return false;
}

std::uint8_t TextKeyboard::ReadKey() { EndProgram(0); }

bool TextKeyboard::WaitForKey(int) {
  ActOnPendingSignals();
  EndProgram(0);
}

void TextKeyboard::ListenFor(std::int32_t microseconds) {
  SignalHold hold;
  ActOnPendingSignals();
  timespec timeout{microseconds / 1'000'000, (microseconds % 1'000'000) * 1000L};
  ppoll(nullptr, 0, &timeout, hold.previous());
  ActOnPendingSignals();
}

}  // namespace platform::posix
