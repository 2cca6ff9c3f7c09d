// The viewer itself in a terminal: its line-mode messages and exit codes, the frame cell by
// cell with its colours, the keys that switch and end, and the last screen left standing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/board_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using e2e::Terminal;
using e2e::TerminalOptions;

using e2e::AwaitScreen;
using e2e::kKeyLine;
using e2e::kViewer;

void WriteSampleBoard(const fs::path& directory) { tools::WriteSampleBbs(directory, {}); }

// SLBBS empty: a directory without CONFIG.SL2 has none to fall back on.
TerminalOptions OptionsIn(const fs::path& directory) {
  TerminalOptions options;
  options.working_directory = directory.string();
  options.environment = {"SLBBS="};
  return options;
}

// A sample board with the sample's own orvane.ini, and the viewer's terminal working in it.
class ViewerTerminal : public ::testing::Test {
 protected:
  TerminalOptions Options() { return OptionsIn(board_.Directory()); }
  e2e::SampleBoard board_{8, std::nullopt};
};

// The stops before any screen: into a file, plain lines; on a terminal, the same lines in white
// on the terminal's own background, its attributes given back after each line.
TEST(ViewerStops, StopsBeforeAnyScreenAreWhiteLinesOnATerminalAndPlainInAFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<void(const fs::path&)> set_up;
    std::string output;
    int exit_code;
  };
  const std::string usage = "\nUsage:  ORVANE.EXE [/MAIN | /CALL | /NODE]\n";
  auto no_board = [](const fs::path&) {};
  const Case cases[] = {
      {{"/X"}, no_board, usage, 0},
      {{"/MAIN", "/CALL"}, WriteSampleBoard, usage, 0},
      {{"MAIN"}, WriteSampleBoard, usage, 0},
      {{}, no_board, "ERROR:  Can't Open Config File!\n", 0},
      {{},
       [](const fs::path& directory) {
         std::ofstream(directory / "CONFIG.SL2", std::ios::binary) << std::string(100, '\0');
       },
       "Version mismatch -- Please run CONFIG program\n",
       1},
  };
  for (const Case& c : cases) {
    testing_support::TempTree directory;
    c.set_up(directory.path());
    for (const char* type : {"", "xterm-256color", "xterm", "linux", "vt100"}) {
      TerminalOptions options = OptionsIn(directory.path());
      fs::path output_file = directory.path() / "output.txt";
      bool to_file = *type == '\0';
      if (to_file) {
        options.stdout_path = output_file.string();
      } else {
        options.term = type;
      }
      Terminal terminal(kViewer, c.arguments, options);
      e2e::ExitStatus status = terminal.WaitForExit();
      ASSERT_TRUE(status.exited);
      EXPECT_EQ(status.code, c.exit_code) << c.output;
      if (to_file) {
        EXPECT_EQ(testing_support::ReadText(output_file), c.output);
        continue;
      }
      std::string shown;
      int rows = static_cast<int>(std::count(c.output.begin(), c.output.end(), '\n'));
      for (int row = 1; row <= rows; ++row) {
        std::string line = terminal.RowText(row);
        shown += line.erase(line.find_last_not_of(' ') + 1) + "\n";
        for (int column = 1; column <= 80; ++column) {
          e2e::ScreenCell cell = terminal.At(column, row);
          if (cell.character == U' ') continue;
          // Bright white: colour 15, or bold white where eight colours (or none) are all there is.
          if (std::string_view(type) == "vt100") {
            EXPECT_TRUE(cell.bold) << type << " " << column << "," << row;
          } else {
            EXPECT_EQ(cell.PcForeground(), 15) << type << " " << column << "," << row;
          }
          EXPECT_EQ(cell.background, -1) << type << " " << column << "," << row;
        }
      }
      EXPECT_EQ(shown, c.output) << type;
      // The shell's prompt comes in the terminal's own colours.
      terminal.EmulatorInput("$ ");
      e2e::ScreenCell prompt = terminal.At(1, rows + 1);
      EXPECT_EQ(prompt.character, U'$') << type;
      EXPECT_EQ(prompt.foreground, -1) << type;
      EXPECT_EQ(prompt.background, -1) << type;
      EXPECT_FALSE(prompt.bold) << type;
    }
  }
}

TEST_F(ViewerTerminal, TheFrameCellByCell) {
  Terminal terminal(kViewer, {}, Options());
  AwaitScreen(terminal, " Main Screen ");
  auto character = [&](int column, int row) { return terminal.At(column, row).character; };
  EXPECT_EQ(character(1, 1), U'╔');
  EXPECT_EQ(character(80, 1), U'╗');
  EXPECT_EQ(character(1, 23), U'╚');
  EXPECT_EQ(character(80, 23), U'╝');
  for (int column = 2; column <= 79; ++column) EXPECT_EQ(character(column, 1), U'═') << column;
  for (int row = 2; row <= 22; ++row) {
    bool rule = row == 3 || row == 8 || row == 13 || row == 18;
    EXPECT_EQ(character(1, row), rule ? U'╟' : U'║') << row;
    EXPECT_EQ(character(80, row), rule ? U'╢' : U'║') << row;
    if (rule) {
      EXPECT_EQ(character(2, row), U'─') << row;
    }
  }
  EXPECT_EQ(terminal.Text(25, 2, 31), "Orvane v1.0 from Kelvo Software");
  EXPECT_EQ(terminal.Text(34, 3, 13), " Main Screen ");
  EXPECT_EQ(terminal.Text(9, 23, 62), kKeyLine);
  for (int column = 71; column <= 79; ++column) EXPECT_EQ(character(column, 23), U'═');
  // White on blue in the frame, black below it.
  for (int row = 1; row <= 23; ++row)
    for (int column : {1, 2, 40, 80}) {
      EXPECT_EQ(terminal.At(column, row).PcBackground(), 1) << column << "," << row;
      EXPECT_EQ(terminal.At(column, row).PcForeground(), 15) << column << "," << row;
    }
  for (int row : {24, 25}) {
    EXPECT_EQ(terminal.At(1, row).PcBackground(), 0) << row;
    EXPECT_EQ(terminal.RowText(row).find_first_not_of(' '), std::string::npos) << row;
  }
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

TEST_F(ViewerTerminal, FunctionKeysSwitchScreensAndTheOptionChoosesTheFirst) {
  {
    Terminal terminal(kViewer, {"/call"}, Options());
    AwaitScreen(terminal, " Call Log ");
    terminal.SendFunctionKey(3);
    AwaitScreen(terminal, " Node Status ");
    terminal.Send("\x1b[11~");  // F1 as rxvt and PuTTY send it
    AwaitScreen(terminal, " Main Screen ");
    terminal.Send("\x1b[[B");  // F2 as the Linux console sends it
    AwaitScreen(terminal, " Call Log ");
    terminal.SendSpace();
    EXPECT_EQ(terminal.WaitForExit().code, 0);
  }
  Terminal terminal(kViewer, {"/Node"}, Options());
  AwaitScreen(terminal, " Node Status ");
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

TEST_F(ViewerTerminal, EndingKeysLeaveTheLastScreenStanding) {
  struct Case {
    const char* what;
    std::function<void(Terminal&)> press;
    int exit_code;
  };
  const Case cases[] = {
      {"space", [](Terminal& t) { t.SendSpace(); }, 0},
      {"Alt+D", [](Terminal& t) { t.SendAlt('d'); }, 0},
      {"Ctrl-C", [](Terminal& t) { t.SendControlC(); }, 255},
      // Ctrl-@ is a key of its own (a NUL byte); the space after it ends.
      {"Ctrl-@ then space", [](Terminal& t) { t.Send(std::string("\0 ", 2)); }, 0},
  };
  for (const Case& c : cases) {
    Terminal terminal(kViewer, {"/CALL"}, Options());
    AwaitScreen(terminal, " Call Log ");
    c.press(terminal);
    e2e::ExitStatus status = terminal.WaitForExit();
    ASSERT_TRUE(status.exited) << c.what;
    EXPECT_EQ(status.code, c.exit_code) << c.what;
    // The last screen is still there, on the normal screen, and the prompt goes below it.
    EXPECT_FALSE(terminal.AlternateScreenUsed()) << c.what;
    EXPECT_EQ(terminal.At(1, 1).character, U'╔') << c.what;
    EXPECT_NE(terminal.RowText(3).find(" Call Log "), std::string::npos) << c.what;
    EXPECT_EQ(terminal.At(80, 23).character, U'╝') << c.what;
    EXPECT_NE(terminal.RowText(23).find(kKeyLine), std::string::npos) << c.what;
    EXPECT_TRUE(terminal.CursorVisible()) << c.what;
    EXPECT_EQ(terminal.CursorColumn(), 1) << c.what;
    EXPECT_EQ(terminal.CursorRow(), 24) << c.what;
    if (c.exit_code == 255) {  // at the cursor, just after the key line
      EXPECT_NE(terminal.RowText(23).find(kKeyLine + "^C"), std::string::npos)
          << terminal.ScreenText();
    }
    // What the shell writes next comes in the terminal's own colours.
    terminal.EmulatorInput("$ ");
    EXPECT_EQ(terminal.At(1, 24).character, U'$') << c.what;
    EXPECT_EQ(terminal.At(1, 24).foreground, -1) << c.what;
    EXPECT_EQ(terminal.At(1, 24).background, -1) << c.what;
    EXPECT_FALSE(terminal.At(1, 24).blink) << c.what;
  }
}

}  // namespace
