// The terminal after the viewer, whatever way it ended: in a window taller than the screen, the
// shell's output scrolls the whole window again, the cursor shows and the attributes are the
// terminal's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "tests/e2e/board_fixture.h"

namespace {

using e2e::SampleBoard;
using e2e::Terminal;
namespace fs = std::filesystem;

constexpr int kWindowRows = 40;

// The scroll region the program's output set last, as "top-bottom" (1-based); none when it set
// none. "ESC [ r" sets the whole window.
std::optional<std::string> LastScrollRegion(const std::string& output, int rows) {
  static const std::regex kRegion("\x1b\\[(?:(\\d+);(\\d+))?r");
  std::optional<std::string> last;
  for (std::sregex_iterator at(output.begin(), output.end(), kRegion), end; at != end; ++at) {
    const std::smatch& found = *at;
    last = found[1].matched ? found[1].str() + "-" + found[2].str() : "1-" + std::to_string(rows);
  }
  return last;
}

struct WayOut {
  const char* what;
  std::function<void(Terminal&, const SampleBoard&)> take;
  int code;  // exit code, or for a crash the signal that ended it
  bool crash = false;
  int first_rows = kWindowRows;  // the window's height at the start
};

// The window grows to its full height, and the viewer draws again for it.
void Grow(Terminal& terminal) {
  const std::size_t before = terminal.BytesReceived();
  terminal.Resize(kWindowRows, 80);
  terminal.WaitUntil([&] { return terminal.BytesReceived() > before; });
  terminal.ReadFor(std::chrono::milliseconds(200));
}

const WayOut kWaysOut[] = {
    {"Space", [](Terminal& t, const SampleBoard&) { t.SendSpace(); }, 0},
    {"Alt+D", [](Terminal& t, const SampleBoard&) { t.SendAlt('d'); }, 0},
    {"Ctrl-C", [](Terminal& t, const SampleBoard&) { t.SendControlC(); }, 255},
    {"SIGTERM", [](Terminal& t, const SampleBoard&) { t.Signal(SIGTERM); }, 128 + SIGTERM},
    {"SIGHUP", [](Terminal& t, const SampleBoard&) { t.Signal(SIGHUP); }, 128 + SIGHUP},
    {"SIGQUIT", [](Terminal& t, const SampleBoard&) { t.Signal(SIGQUIT); }, 128 + SIGQUIT},
    {"a run-time error (F5 on a device)",
     [](Terminal& t, const SampleBoard& board) {
       fs::remove(board.File("STATLOG.SL2"));
       fs::create_symlink("/dev/zero", board.File("STATLOG.SL2"));
       t.SendFunctionKey(5);
     },
     5},
    {"a crash (SIGSEGV)", [](Terminal& t, const SampleBoard&) { t.Signal(SIGSEGV); }, SIGSEGV,
     true},
    {"a crash (SIGABRT)", [](Terminal& t, const SampleBoard&) { t.Signal(SIGABRT); }, SIGABRT,
     true},
    // What a crash sends is made ready beforehand, so it must follow the window's size.
    {"a crash after the window grew",
     [](Terminal& t, const SampleBoard&) {
       Grow(t);
       t.Signal(SIGSEGV);
     },
     SIGSEGV, true, 25},
};

TEST(TerminalHandback, EveryWayOutGivesTheWholeWindowBack) {
  for (const WayOut& way : kWaysOut) {
    SCOPED_TRACE(way.what);
    SampleBoard board;
    e2e::TerminalOptions options = board.ViewerOptions();
    options.rows = way.first_rows;
    Terminal viewer(e2e::kViewer, {}, options);
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    way.take(viewer, board);
    e2e::ExitStatus status = viewer.WaitForExit();
    if (way.crash) {
      EXPECT_FALSE(status.exited);
      EXPECT_EQ(status.signal, way.code);
    } else {
      ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
      EXPECT_EQ(status.code, way.code);
      EXPECT_TRUE(viewer.RowText(1).starts_with("╔═")) << viewer.ScreenText();
    }
    EXPECT_EQ(LastScrollRegion(viewer.Output(), kWindowRows), "1-" + std::to_string(kWindowRows));
    EXPECT_TRUE(viewer.CursorVisible());
    EXPECT_TRUE(viewer.LineModesOn());

    // The shell writes more lines than the window has: every row takes part in the scroll.
    viewer.EmulatorInput("$ ");
    e2e::ScreenCell prompt = viewer.At(1, viewer.CursorRow());
    EXPECT_EQ(prompt.foreground, -1);
    EXPECT_EQ(prompt.background, -1);
    EXPECT_FALSE(prompt.bold || prompt.blink || prompt.reverse);
    for (int line = 1; line <= 50; ++line) viewer.EmulatorInput("\r\nline " + std::to_string(line));
    for (int row = 1; row <= kWindowRows; ++row)
      EXPECT_EQ(viewer.RowText(row).rfind("line " + std::to_string(row + 10), 0), 0u)
          << "row " << row << "\n"
          << viewer.ScreenText();
  }
}

}  // namespace
