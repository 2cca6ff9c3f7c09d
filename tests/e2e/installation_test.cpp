// The viewer against a board laid out as a DOS BBS under an emulator lays it out: CONFIG.SL2
// holds DOS paths (C:\BBS\), the files on disk have lower-case names, and drive C is a host
// directory named by ORVANE_DRIVE_C. Every screen must look exactly as it does on the same
// board with host paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/board_fixture.h"
#include "tests/support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::kViewer;

void WriteBoard(const fs::path& dir, const std::vector<std::string>& options = {}) {
  std::string command = e2e::kToolsDir + "/orvane-sample-bbs '" + dir.string() + "'";
  for (const std::string& option : options) command += " " + option;
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
}

// The three screens as text, one after the other, and the exit code of the run.
struct Screens {
  std::vector<std::string> text;
  int exit_code = -1;
};

Screens DrawAllThree(const fs::path& cwd, std::vector<std::string> environment) {
  Screens screens;
  e2e::TerminalOptions options;
  options.working_directory = cwd.string();
  options.environment = std::move(environment);
  e2e::Terminal terminal(kViewer, {}, options);
  const char* subtitles[] = {" Main Screen ", " Call Log ", " Node Status "};
  for (int key = 1; key <= 3; ++key) {
    terminal.SendFunctionKey(key);
    EXPECT_TRUE(terminal.WaitUntil([&] {
      return terminal.RowText(3).find(subtitles[key - 1]) != std::string::npos;
    })) << subtitles[key - 1];
    terminal.ReadFor(300ms);  // the rest of the frame, which may come in more than one piece
    screens.text.push_back(terminal.ScreenText());
  }
  terminal.SendSpace();
  screens.exit_code = terminal.WaitForExit().code;
  return screens;
}

TEST(Installation, DosPathsWithLowerCaseFilesShowTheSameScreens) {
  testing_support::TempTree drive_c;
  WriteBoard(drive_c.path() / "plain");
  WriteBoard(drive_c.path() / "bbs", {"--dos-paths"});
  ASSERT_TRUE(fs::exists(drive_c.path() / "bbs" / "statlog.sl2"));
  ASSERT_FALSE(fs::exists(drive_c.path() / "bbs" / "STATLOG.SL2"));
  const std::string mapping = "ORVANE_DRIVE_C=" + drive_c.path().string();

  Screens plain = DrawAllThree(drive_c.path() / "plain", {});
  ASSERT_EQ(plain.exit_code, 0);
  ASSERT_EQ(plain.text.size(), 3u);
  EXPECT_NE(plain.text[2].find("Waiting..."), std::string::npos);

  // From the board's own directory (config.sl2 found whatever its case) and through SLBBS as a
  // DOS path from elsewhere.
  for (const auto& [cwd, environment] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
           {drive_c.path() / "bbs", {mapping}},
           {drive_c.path(), {mapping, "SLBBS=C:\\BBS"}},
       }) {
    Screens dos = DrawAllThree(cwd, environment);
    EXPECT_EQ(dos.exit_code, 0);
    for (std::size_t screen = 0; screen < plain.text.size(); ++screen)
      EXPECT_EQ(dos.text.at(screen), plain.text[screen]) << cwd << " screen " << screen + 1;
  }
}

TEST(Installation, AnUnmappedDriveMeansTheFileDoesNotExist) {
  testing_support::TempTree drive_c;
  WriteBoard(drive_c.path() / "bbs", {"--dos-paths"});
  e2e::TerminalOptions options;
  options.working_directory = (drive_c.path() / "bbs").string();
  e2e::Terminal terminal(kViewer, {}, options);
  EXPECT_TRUE(terminal.WaitForText(1, "Error: File C:\\BBS\\STATLOG.SL2 does not exists!"))
      << terminal.ScreenText();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

}  // namespace
