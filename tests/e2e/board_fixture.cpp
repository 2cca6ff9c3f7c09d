/*
 * Writes a sample board into a scratch directory, records the state of its files, and recognises
 * the viewer's screens on a terminal. A test takes one snapshot before a run and one after, and
 * ChangedFiles compares them. The waits hand a condition to the terminal's WaitUntil: ShowsScreen
 * for a whole screen, FlatScreen for a piece of text.
 */
#include "tests/e2e/board_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace e2e {

SampleBoard::SampleBoard(int nodes, std::optional<std::string> ini)
    : directory_(scratch_.path() / "bbs") {
  tools::SampleBbsOptions options;
  options.node_count = nodes;
  sample_ = tools::WriteSampleBbs(directory_, options);
  // Must follow WriteSampleBbs, so that this text is what remains in orvane.ini.
  if (ini) testing_support::WriteBytes(File("orvane.ini"), tools::Bytes(ini->begin(), ini->end()));
}

Snapshot SampleBoard::Take() const {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    struct stat status;
    // An entry that cannot be examined, such as one deleted since it was listed, is left out and
    // so compares as missing.
    if (stat(entry.path().c_str(), &status) != 0) continue;
    FileState state;
    // A directory or other special entry keeps empty bytes and is compared by its time alone.
    if (S_ISREG(status.st_mode)) state.bytes = testing_support::ReadBytes(entry.path());
    // Whole nanoseconds, so that a rewrite with the same bytes can still show as a change.
    state.modified_ns = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    snapshot[entry.path().filename().string()] = std::move(state);
  }
  return snapshot;
}

TerminalOptions SampleBoard::ViewerOptions() const {
  TerminalOptions options;
  options.working_directory = directory_.string();
  return options;
}

std::vector<std::string> ChangedFiles(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [name, state] : before) {
    auto found = after.find(name);
    if (found == after.end() || !(found->second == state)) changed.push_back(name);
  }
  // Added names follow the changed and removed ones; each group is in name order, but the whole
  // list is not sorted.
  for (const auto& [name, state] : after)
    if (!before.count(name)) changed.push_back(name);
  return changed;
}

FrameGlyphs FrameOf(bool utf8) {
  if (utf8) return {U'╔', U'╗', U'╚', U'╝', U'║', U'═'};
  return {U'┌', U'┐', U'└', U'┘', U'│', U'─'};
}

bool ShowsScreen(const Terminal& terminal, const std::string& subtitle, bool utf8) {
  const FrameGlyphs frame = FrameOf(utf8);
  // The column where a centred subtitle starts: " Main Screen " has 13 characters, so 40 - 6 = 34.
  // The cell there must hold the subtitle's leading blank.
  const int column = 40 - static_cast<int>(subtitle.size()) / 2;
  return terminal.At(1, 1).character == frame.top_left &&
         terminal.At(80, 1).character == frame.top_right &&
         terminal.At(1, 23).character == frame.bottom_left &&
         terminal.At(80, 23).character == frame.bottom_right &&
         terminal.RowText(2).find("Orvane v1.0 from Kelvo Software") != std::string::npos &&
         terminal.RowText(3).find(subtitle) != std::string::npos &&
         terminal.At(column, 3).character == U' ' &&
         terminal.RowText(23).find(kKeyLine) != std::string::npos;
}

bool WaitForScreen(Terminal& terminal, const std::string& subtitle,
                   std::chrono::milliseconds timeout, bool utf8) {
  return terminal.WaitUntil([&] { return ShowsScreen(terminal, subtitle, utf8); }, timeout);
}

void AwaitScreen(Terminal& terminal, const std::string& subtitle) {
  // A failed ASSERT returns from this function only; the calling test runs on unless it checks for
  // the failure.
  ASSERT_TRUE(WaitForScreen(terminal, subtitle)) << subtitle << "\n" << terminal.ScreenText();
}

std::string FlatScreen(const Terminal& terminal) {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += terminal.RowText(row);
  return text;
}

bool WaitForScreenText(Terminal& terminal, const std::string& text,
                       std::chrono::milliseconds timeout) {
  return terminal.WaitUntil([&] { return FlatScreen(terminal).find(text) != std::string::npos; },
                            timeout);
}

}  // namespace e2e
