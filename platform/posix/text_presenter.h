// Text output, for a standard output that is not a terminal (a file, a pipe, cron's mail): the
// screen is drawn once and written as plain lines, with no escape sequence and no colour.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace platform::posix {

// Writes the lines before the first drawing as they come, and the last drawing (if any) as
// text at the end.
class TextPresenter : public ConsolePresenter {
 public:
  void WriteText(std::string_view cp437, std::uint8_t attribute) override;
  void WriteLineEnd() override;
  void BeginFullScreen() override {}
  void Present(const Console&) override {}
  void Finish(const Console& console) override;
};

// A keyboard with no keys. The program's first wait comes once its first screen is drawn: there
// the run ends with code 0, and the screen is written as the program ends.
class TextKeyboard : public KeyboardService {
 public:
  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  bool WaitForKey(int timeout_ms) override;
};

}  // namespace platform::posix
