// The 80x25 PC text screen as a model of cells, with the semantics of the DOS console unit:
// an output window, clearing in the current background, a cursor inside the window, writes
// that wrap at the window's right edge and scroll at its bottom. The model is what the program
// draws into; a presenter shows it on the real terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class ConsolePresenter;

struct Cell {
  std::uint8_t character = ' ';   // code page 437
  std::uint8_t attribute = 0x07;  // PC attribute: foreground 0-3, background 4-6, blink 7
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  Console() { Reset(); }

  // Back to the screen as found at start: light grey on black, whole-screen window, line mode.
  void Reset();

  // Window by screen columns and rows, 1-based and inclusive; an invalid window is ignored.
  // The cursor goes to the window's top-left corner.
  void Window(int left, int top, int right, int bottom);
  // Fills the window with blanks in the current colours; cursor to the window's top-left.
  // The first clearing of a run switches the console from line output to full-screen output.
  void ClrScr();
  // Cursor by window-relative column and row; a position outside the window is ignored.
  void GotoXY(int column, int row);
  int WhereX() const { return cursor_column_ - left_ + 1; }

  // Foreground 0-15; 16 and above give (value mod 16) blinking. Keeps the background.
  void TextColor(int color);
  // Background value mod 8. Keeps the foreground and blink.
  void TextBackground(int color);
  std::uint8_t TextAttr() const { return attribute_; }

  // Writes bytes as code page 437 glyphs at the cursor; no byte is a control code here.
  void Write(std::string_view text);
  void Write(char character) { Write(std::string_view(&character, 1)); }
  // A line end: column 1 of the next row, scrolling the window at its bottom.
  void WriteLn(std::string_view text = {});

  // Cells by screen column and row, 1-based.
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  // The characters of one screen row (80 bytes).
  std::string RowText(int row) const;
  // Screen position of the cursor, 1-based.
  int CursorColumn() const { return cursor_column_; }
  int CursorRow() const { return cursor_row_; }

  bool FullScreen() const { return full_screen_; }

  void SetPresenter(ConsolePresenter* presenter) { presenter_ = presenter; }
  // Shows the model on the terminal (full-screen mode only). The main loop calls it before it
  // waits, and now and then under a stream of keys.
  void Present();
  // The program is ending: show the last screen and hand the terminal back.
  void Finish();

 private:
  void LineEnd();
  void ScrollUp();

  std::array<std::array<Cell, kColumns>, kRows> cells_;
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
  int cursor_column_ = 1, cursor_row_ = 1;
  std::uint8_t attribute_ = 0x07;
  bool full_screen_ = false;
  bool changed_ = false;                                     // written to since the last Present
  std::array<std::array<Cell, kColumns>, kRows> presented_;  // as last handed to the presenter
  bool presented_any_ = false;
  ConsolePresenter* presenter_ = nullptr;
};

// Shows the console on a real terminal, or records it in tests.
class ConsolePresenter {
 public:
  virtual ~ConsolePresenter() = default;
  // Line mode (before the first full-screen drawing): text as plain lines in the terminal's
  // normal scroll. `attribute` is the colour the text was written in.
  virtual void WriteText(std::string_view cp437, std::uint8_t attribute) = 0;
  virtual void WriteLineEnd() = 0;
  // The first clearing of the screen: switch the terminal to full-screen output.
  virtual void BeginFullScreen() = 0;
  // Full-screen mode: make the terminal show the model as it is now.
  virtual void Present(const Console& console) = 0;
  // The terminal no longer shows what was presented last (a resize, a stop): the next present
  // is wanted even for an unchanged model.
  virtual bool Stale() const { return false; }
  // End of the program: the last screen (if any) stays visible, the terminal is restored and
  // the shell prompt comes below the screen.
  virtual void Finish(const Console& console) = 0;
};

// The program's one console.
Console& TheConsole();

}  // namespace platform
