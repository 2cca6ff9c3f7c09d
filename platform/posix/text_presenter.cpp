#include "platform/posix/text_presenter.h"

#include <unistd.h>

#include "platform/dos_files.h"
#include "platform/posix/plain_text.h"
#include "platform/program.h"
#include "platform/signals.h"

namespace platform::posix {

namespace {

bool output_failed = false;

// A file or pipe that takes no more (a full disk, a closed descriptor, a reader that has gone)
// must not pass for a written screen: a script would take the empty or cut file for the
// board's. A reader that went away ends the run by its SIGPIPE; any other failure is the
// failed write of the run-time, reported on standard error since standard output takes
// nothing. Later output is dropped: it could not reach the file either.
void Show(std::string_view text) {
  if (output_failed || WriteAll(STDOUT_FILENO, text)) return;
  output_failed = true;
  ActOnPendingSignals();
  WriteAll(STDERR_FILENO, RuntimeErrorLine(dos::kDiskWrite, "write of standard output") + "\n");
  EndProgram(dos::kDiskWrite);
}

}  // namespace

void TextPresenter::WriteText(std::string_view cp437, std::uint8_t) {
  Show(LineModeText(cp437, LocaleIsUtf8()));
}

void TextPresenter::WriteLineEnd() { Show("\n"); }

void TextPresenter::Finish(const Console& console) {
  if (console.FullScreen()) Show(ScreenText(console, LocaleIsUtf8()));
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

}  // namespace platform::posix
