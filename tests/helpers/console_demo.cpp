// A small program on the platform console and the terminal, for end-to-end tests and
// benchmarks of the terminal layer. It draws a test screen (frame, all 256 code page 437
// glyphs, the colour table, blinking text), shows the codes of the last key it read, redraws
// the same screen on a timer, and ends on the space bar (or Alt+D) with the exit code given.
//
//   console_demo [--exit CODE] [--refresh MS] [--line]
//
// --line writes a usage-style message in line mode and ends without a screen.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "platform/services.h"

namespace {

using platform::Console;

struct DemoState {
  int exit_code = 0;
  int refresh_ms = -1;
  bool line_mode = false;
  std::string last_key = "none";
  int keys_read = 0;
};

void DrawFrame(Console& console) {
  console.GotoXY(1, 1);
  console.Write('\xC9');
  console.Write(std::string(78, '\xCD'));
  console.Write('\xBB');
  for (int row = 2; row <= 22; ++row) {
    console.GotoXY(1, row);
    console.Write('\xBA');
    console.GotoXY(80, row);
    console.Write('\xBA');
  }
  console.GotoXY(1, 23);
  console.Write('\xC8');
  console.Write(std::string(78, '\xCD'));
  console.Write('\xBC');
  console.GotoXY(1, 3);
  console.Write('\xC7');
  console.Write(std::string(78, '\xC4'));
  console.Write('\xB6');
}

void Draw(const DemoState& state) {
  Console& console = platform::TheConsole();
  console.Window(1, 1, 80, 25);
  console.TextBackground(0);
  console.TextColor(7);
  console.ClrScr();
  console.Window(1, 1, 80, 23);
  console.TextBackground(1);
  console.TextColor(15);
  console.ClrScr();
  console.Window(1, 1, 80, 24);
  DrawFrame(console);
  console.GotoXY(34, 2);
  console.Write("Console demo");

  // Every code page 437 byte, 64 to a row, from column 9 of rows 5 to 8.
  for (int code = 0; code < 256; ++code) {
    console.GotoXY(9 + code % 64, 5 + code / 64);
    console.Write(static_cast<char>(code));
  }
  // Row 10 + background, column 9 + 4 * foreground: every colour on every background.
  for (int background = 0; background < 8; ++background)
    for (int foreground = 0; foreground < 16; ++foreground) {
      console.GotoXY(9 + foreground * 4, 10 + background);
      console.TextBackground(background);
      console.TextColor(foreground);
      console.Write("Ab");
    }
  console.TextBackground(1);
  console.TextColor(30);  // yellow, blinking
  console.GotoXY(9, 18);
  console.Write("Blink");
  console.TextColor(15);
  console.GotoXY(9, 20);
  console.Write("Key: " + state.last_key + "  #" + std::to_string(state.keys_read));
  std::string_view footer = " Press SPACE to quit ";
  console.GotoXY(40 - static_cast<int>(footer.size()) / 2, 23);
  console.Write(footer);
}

void Run(DemoState& state) {
  Console& console = platform::TheConsole();
  if (state.line_mode) {
    console.TextColor(15);
    console.WriteLn();
    console.WriteLn("Usage:  CONSOLE_DEMO [--exit CODE] [--refresh MS] [--line]");
    console.WriteLn(std::string_view("Glyphs: \x01\xC9\xCD\xBB\x1B\x07\x0D\x0A\xFE\x00\xFF|", 20));
    platform::EndProgram(state.exit_code);
  }
  platform::KeyboardService& keyboard = platform::Keyboard();
  Draw(state);
  for (;;) {
    if (!keyboard.KeyPressed()) {
      console.Present();  // before every wait
      if (!keyboard.WaitForKey(state.refresh_ms)) {
        Draw(state);  // the same screen again: nothing should reach the terminal
        continue;
      }
    }
    std::uint8_t code = keyboard.ReadKey();
    state.last_key = std::to_string(code);
    if (code == 0) {
      code = keyboard.ReadKey();
      // Appended piecewise: `" " + std::string` here trips a false -Wrestrict in GCC 12.
      state.last_key += ' ';
      state.last_key += std::to_string(code);
    }
    ++state.keys_read;
    if (code == ' ') platform::EndProgram(state.exit_code);  // Alt+D (0, 32) as well
    Draw(state);
  }
}

}  // namespace

int main(int argc, char** argv) {
  DemoState state;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--line") {
      state.line_mode = true;
    } else if (option == "--exit" && i + 1 < argc) {
      state.exit_code = std::atoi(argv[++i]);
    } else if (option == "--refresh" && i + 1 < argc) {
      state.refresh_ms = std::atoi(argv[++i]);
    }
  }
  platform::posix::InstallTerminal();
  return platform::RunProgram([&] { Run(state); });
}
