/*
 * Wires the fakes into the program's services for the life of one FakeMachine, and reads the
 * console and clock back for checks.
 */
#include "tests/support/fake_machine.h"

#include "bbslib/library_start.h"
#include "platform/console.h"
#include "platform/program.h"

namespace testing_support {

FakeMachine::FakeMachine()
    : program_(platform::Services{
          .clock = &clock, .files = &files, .host = &host, .heap = &heap, .signals = &signals}) {
  host.on_yield = [this] { clock.Advance(1); };
}

void FakeMachine::StartLibrary() { bbslib::StartLibrary(); }

int FakeMachine::Run(const std::function<void()>& body) { return platform::RunProgram(body); }

std::vector<std::string> FakeMachine::Screen() const {
  std::vector<std::string> rows;
  const platform::Console& console = platform::TheConsole();
  for (int row = 1; row <= platform::Console::kRows; ++row) {
    std::string text = console.RowText(row);
    // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
    // is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  // Blank rows go only from the cursor's row down: with text on row 2 and the cursor on row 5,
  // rows 3 and 4 stay.
  while (!rows.empty() && rows.back().empty() &&
         static_cast<int>(rows.size()) >= console.CursorRow())
    rows.pop_back();
  return rows;
}

std::uint32_t FakeMachine::Ticks() const {
  return static_cast<std::uint32_t>(clock.Hundredths() * platform::kTicksPerSecond / 100.0);
}

}  // namespace testing_support
