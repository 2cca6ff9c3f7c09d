// Shows the console model on the real terminal: lines in the colour they were written in before
// the first full-screen drawing, then curses (wide-character) with the normal screen kept, so that
// the last screen stays on the terminal after the program ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/posix/plain_text.h"
#include "platform/posix/terminfo_strings.h"

namespace platform::posix {

// How one PC attribute looks on a terminal with `colours` colours (0 for none). Colours are
// terminal (ANSI) numbers; PC and ANSI orders differ (PC 1 is blue, ANSI 1 is red).
struct TerminalStyle {
  int foreground = 7, background = 0;
  bool bold = false, blink = false, reverse = false;
  friend bool operator==(const TerminalStyle&, const TerminalStyle&) = default;
};
TerminalStyle StyleForAttribute(std::uint8_t attribute, int colours);

// The screen is 80x25: curses is never told of more, whatever the environment or the window
// says, since it keeps several copies of a screen of the size it is told.
struct ScreenSize {
  int height, width;
};
ScreenSize CappedScreenSize(int height, int width);

class TerminalPresenter : public ConsolePresenter {
 public:
  // Keys come from `input`, a descriptor of the terminal (or -1 when there is none for keys).
  explicit TerminalPresenter(int input);

  void WriteText(std::string_view cp437, std::uint8_t attribute) override;
  void WriteLineEnd() override;
  void BeginFullScreen() override;
  void Present(const Console& console) override;
  void Finish(const Console& console) override;

  // A resize, or a continue after a stop, noted since the last present: the terminal's size is
  // taken again and the whole model drawn at the next.
  bool Stale() const override;

  int Input() const { return input_; }
  // Curses is running the terminal.
  bool Active() const { return active_; }
  // The terminal has hung up; nothing more is written to it.
  void MarkGone() { gone_ = true; }
  int EscapeDelayMs() const { return escape_delay_ms_; }

 private:
  void HandlePendingResize(const Console& console);
  void Redraw(const Console& console);
  void KeepNormalScreen();
  void OpenCursesOutput();
  // Runs `update` with curses writing to `sink`; false when curses has no descriptor of its own
  // and wrote to the terminal.
  bool WithCursesOutputAt(int sink, const std::function<void()>& update);
  void SendFrame(const Console& console);
  void SetUpColours();
  void SetUpGlyphs();
  void CopyModel(const Console& console);
  void EndLineColour();

  int input_;
  LineColours line_colours_;
  int line_attribute_ = -1;  // the attribute the line output is in, -1 for the terminal's own
  bool active_ = false;
  bool gone_ = false;
  bool too_narrow_ = false;  // the window is narrower than is drawn
  bool utf8_ = false;
  int escape_delay_ms_ = 50;
  FILE* curses_stream_ = nullptr;  // curses' output: its own descriptor for the terminal
  std::string frame_;              // the last frame's bytes, kept for the room they took
  int frame_file_ = -1;            // where curses writes a frame, -1 when nowhere but the terminal
  // Per code page 437 byte: the wide character to show and the attributes it needs (ACS).
  std::array<wchar_t, 256> glyph_{};
  std::array<unsigned long, 256> glyph_attributes_{};
  // Per PC attribute: curses attributes and colour pair.
  std::array<unsigned long, 256> attributes_{};
  std::array<short, 256> pairs_{};
};

}  // namespace platform::posix
