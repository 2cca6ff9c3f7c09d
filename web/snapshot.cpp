/*
 * Maps screen names to their ids, matching case exactly, and flattens a console into a cell array.
 */
#include "web/snapshot.h"

namespace web {

std::optional<ScreenId> ScreenNamed(std::string_view name) {
  for (int screen = 0; screen < kScreenCount; ++screen)
    if (name == kScreenNames[screen]) return static_cast<ScreenId>(screen);
  return std::nullopt;
}

ScreenCells CellsOf(const platform::Console& console) {
  ScreenCells cells;
  // The console counts from 1, the array from 0: row 2, column 1 lands at index 80.
  for (int row = 1; row <= platform::Console::kRows; ++row)
    for (int column = 1; column <= platform::Console::kColumns; ++column)
      cells[(row - 1) * platform::Console::kColumns + column - 1] = console.At(column, row);
  return cells;
}

}  // namespace web
