#include "platform/console.h"

#include <algorithm>

namespace platform {

Console& TheConsole() {
  static Console console;
  return console;
}

void Console::Reset() {
  // Copied whole: a loop over the cells costs every test and fuzz run that starts afresh, and
  // under coverage instrumentation that is a counter per cell.
  static const auto kBlank = [] {
    std::array<std::array<Cell, kColumns>, kRows> cells;
    for (auto& row : cells) row.fill(Cell{});
    return cells;
  }();
  cells_ = kBlank;
  left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
  cursor_column_ = 1, cursor_row_ = 1;
  attribute_ = 0x07;
  full_screen_ = false;
  changed_ = false;
  presented_any_ = false;
}

void Console::Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom)
    return;
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  cursor_column_ = left_, cursor_row_ = top_;
}

void Console::ClrScr() {
  if (!full_screen_) {
    full_screen_ = true;
    if (presenter_) presenter_->BeginFullScreen();
  }
  // One blank row copied into each row of the window: a store per cell costs every drawing a
  // counter and a traced comparison per cell under the fuzzers' instrumentation.
  std::array<Cell, kColumns> blank;
  blank.fill(Cell{' ', attribute_});
  for (int row = top_; row <= bottom_; ++row)
    std::copy_n(blank.begin(), right_ - left_ + 1, cells_[row - 1].begin() + (left_ - 1));
  cursor_column_ = left_, cursor_row_ = top_;
  changed_ = true;
}

void Console::GotoXY(int column, int row) {
  int x = left_ + column - 1, y = top_ + row - 1;
  if (column < 1 || row < 1 || x > right_ || y > bottom_) return;
  cursor_column_ = x, cursor_row_ = y;
}

void Console::TextColor(int color) {
  std::uint8_t foreground = color & 0x0F;
  if (color & ~0x0F) foreground |= 0x80;
  attribute_ = (attribute_ & 0x70) | foreground;
}

void Console::TextBackground(int color) {
  attribute_ = (attribute_ & 0x8F) | ((color & 0x07) << 4);
}

void Console::Write(std::string_view text) {
  if (text.empty()) return;
  if (!full_screen_ && presenter_) presenter_->WriteText(text, attribute_);
  // What fits on the cursor's row of the window at a time, then on to the next row.
  while (!text.empty()) {
    const std::size_t run =
        std::min(text.size(), static_cast<std::size_t>(std::max(1, right_ - cursor_column_ + 1)));
    Cell* cell = &cells_[cursor_row_ - 1][cursor_column_ - 1];
    for (std::size_t i = 0; i < run; ++i)
      cell[i] = Cell{static_cast<std::uint8_t>(text[i]), attribute_};
    text.remove_prefix(run);
    cursor_column_ += static_cast<int>(run);
    if (cursor_column_ > right_) {
      cursor_column_ = left_;
      if (++cursor_row_ > bottom_) {
        cursor_row_ = bottom_;
        ScrollUp();
      }
    }
  }
  changed_ = true;
}

void Console::WriteLn(std::string_view text) {
  Write(text);
  if (!full_screen_ && presenter_) presenter_->WriteLineEnd();
  LineEnd();
  changed_ = true;
}

void Console::LineEnd() {
  cursor_column_ = left_;
  if (++cursor_row_ > bottom_) {
    cursor_row_ = bottom_;
    ScrollUp();
  }
}

void Console::ScrollUp() {
  for (int row = top_; row < bottom_; ++row)
    for (int column = left_; column <= right_; ++column)
      cells_[row - 1][column - 1] = cells_[row][column - 1];
  for (int column = left_; column <= right_; ++column)
    cells_[bottom_ - 1][column - 1] = Cell{' ', attribute_};
}

std::string Console::RowText(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row - 1]) text += static_cast<char>(cell.character);
  return text;
}

void Console::Present() {
  // A refresh redraws every cell, mostly with what was there already: a frame equal to the
  // one presented last is not handed to the terminal again.
  if (full_screen_ && presenter_ &&
      (presenter_->Stale() || (changed_ && !(presented_any_ && cells_ == presented_)))) {
    presenter_->Present(*this);
    presented_ = cells_;
    presented_any_ = true;
  }
  changed_ = false;
}

void Console::Finish() {
  if (presenter_) presenter_->Finish(*this);
  changed_ = false;
}

}  // namespace platform
