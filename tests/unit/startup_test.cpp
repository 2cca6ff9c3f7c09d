/*
 * Runs the viewer's start in a scratch directory with the host's own file services, keys typed in
 * advance and a presenter that records the output. The tests follow the order of the start: the
 * parameters are judged first, then colours and general settings are read, then the configuration
 * and its version, then the data file paths, and at last a screen is drawn. Each screen only adds
 * a letter to drawn_, so an empty string means the start ended before drawing. Settings and loop
 * state outlive a run, and some tests run twice to see them set afresh.
 */
#include "viewer/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bbslib/pause_ticks.h"
#include "bbslib/records.h"
#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/scoped_program.h"
#include "tests/support/temp_directory.h"
#include "tools/bbs_files.h"
#include "viewer/main_screen.h"

namespace {

namespace fs = std::filesystem;
using viewer::ScreenKind;

// Version 200 is the one the program accepts. Tests that do not look at paths pass an empty
// directory.
std::vector<std::uint8_t> ConfigBytes(const std::string& system_dir, std::int16_t version = 200) {
  tools::ConfigFile config;
  config.node_number = 0;
  config.node_count = 4;
  config.config_version = version;
  config.system_dir = system_dir;
  return config.Encode();
}

// The order of the members matters: services_ takes the address of keyboard_, dir_ comes from
// scratch_, and current_directory_ needs dir_. They are destroyed in reverse, so the
// current-directory scope ends before the scratch tree does.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : services_(platform::Services{.keyboard = &keyboard_}) {
    platform::posix::InstallHostServices();
    platform::TheConsole().SetPresenter(&presenter_);
  }

  void WriteFile(const std::string& name, const std::string& text) {
    // Binary mode keeps the line ends as given; the tests use both a lone carriage return and the
    // pair.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  void WriteConfig(const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir_ / "CONFIG.SL2", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // Runs the program; the screens only note that they were drawn, the space bar ends it.
  int Run(std::vector<std::string> parameters) {
    // The key is queued before the run starts, since nothing could type it once RunProgram has
    // control.
    keyboard_.Type({' '});
    viewer::ScreenActions screens{[this] { drawn_ += 'M'; }, [this] { drawn_ += 'C'; },
                                  [this] { drawn_ += 'N'; }, [] {}};
    return platform::RunProgram([&] { viewer::RunViewer(parameters, screens); });
  }

  testing_support::FakeKeyboard keyboard_;
  testing_support::RecordingPresenter presenter_;
  testing_support::ScopedProgram services_;
  testing_support::TempTree scratch_;
  const fs::path dir_ = scratch_.path();
  testing_support::ScopedCurrentDirectory current_directory_{dir_};
  std::string drawn_;
};

TEST_F(StartupTest, UsageEndsBeforeSettingsOrConfigurationAreRead) {
  // A settings "file" that is a directory would end the program with a run-time failure, had
  // it been read.
  fs::create_directory(dir_ / "orvane.ini");
  // Two options together are refused though each is valid alone, and so is an empty parameter,
  // which differs from having none.
  for (std::vector<std::string> parameters :
       {std::vector<std::string>{"/MAIN", "/CALL"}, {"/X"}, {"MAIN"}, {""}}) {
    presenter_.line_output.clear();
    EXPECT_EQ(Run(parameters), 0);
    EXPECT_EQ(presenter_.line_output, "\nUsage:  ORVANE.EXE [/MAIN | /CALL | /NODE]\n");
    EXPECT_EQ(drawn_, "");
    // The leading line end puts the text on the second row. The low four bits of an attribute are
    // the foreground colour.
    EXPECT_EQ(platform::TheConsole().At(1, 2).attribute & 0x0F, 15);  // in white
  }
}

TEST_F(StartupTest, OptionPicksTheFirstScreenInAnyCase) {
  WriteConfig(ConfigBytes(""));
  const std::pair<const char*, char> cases[] = {
      {"/main", 'M'}, {"/Call", 'C'}, {"/CALL", 'C'}, {"/node", 'N'}, {"/NoDe", 'N'}};
  for (auto [option, screen] : cases) {
    drawn_.clear();
    EXPECT_EQ(Run({option}), 0);
    EXPECT_EQ(drawn_, std::string(1, screen)) << option;
  }
  drawn_.clear();
  // No parameter at all opens the main screen.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(drawn_, "M");
}

TEST_F(StartupTest, MissingConfigurationReadsColoursButNotFiles) {
  WriteFile("orvane.ini",
            "[Colors]\rBackground=4\r[General]\rRefresh=3\r[Files]\rStatFile=x.sl2\r");
  // The exit code is 0 although the start failed; the version mismatch ends with 1. StatFile stays
  // empty even though the settings file names one, because [Files] is read only once the
  // configuration has been found.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(presenter_.line_output, "ERROR:  Can't Open Config File!\n");
  EXPECT_EQ(viewer::Settings().Background, 4);
  EXPECT_EQ(viewer::Settings().Refresh, 3);
  EXPECT_TRUE(viewer::Settings().StatFile.empty());
  EXPECT_EQ(drawn_, "");
}

TEST_F(StartupTest, VersionMismatchEndsWithCodeOne) {
  WriteConfig(ConfigBytes("", 199));
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(presenter_.line_output, "Version mismatch -- Please run CONFIG program\n");
  EXPECT_EQ(drawn_, "");
}

TEST_F(StartupTest, DataFilePathsComeFromSystemDirThenTheSettingsFile) {
  // The directory ends in its own separator, and the file names are simply appended to it.
  WriteConfig(ConfigBytes("/srv/bbs\\"));
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(viewer::Settings().StatFile, "/srv/bbs\\STATLOG.SL2");
  EXPECT_EQ(viewer::Settings().NodeFile, "/srv/bbs\\NODES.SL2");
  EXPECT_EQ(viewer::Settings().CallFile, "/srv/bbs\\LOG.SL2");
  // Without a settings file the defaults hold: background 1 and a refresh of 10.
  EXPECT_EQ(viewer::Settings().Background, 1);
  EXPECT_EQ(viewer::Settings().Refresh, 10);

  // Values are put in capitals but keep their spaces, the last line counts without a line end, and
  // StatFile, not named here, keeps its path from the configuration.
  WriteFile("orvane.ini", "[Files]\r\nCallFile= c:\\bbs\\log.sl2 \r\nNodeFile=n.sl2");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(viewer::Settings().CallFile, " C:\\BBS\\LOG.SL2 ");
  EXPECT_EQ(viewer::Settings().NodeFile, "N.SL2");
  EXPECT_EQ(viewer::Settings().StatFile, "/srv/bbs\\STATLOG.SL2");
}

TEST_F(StartupTest, AStartFindsWhatAnEarlierRunLeftFresh) {
  WriteConfig(ConfigBytes("/srv/bbs\\"));
  WriteFile("orvane.ini", "[General]\rRefresh=3\r");
  EXPECT_EQ(Run({"/NODE"}), 0);
  // Dirties state that the first run may not have touched, so a start that failed to reset it
  // would be noticed.
  viewer::LastStatLogRecord().emplace().fill(7);
  bbslib::DelayMethod() = 9;
  // With the file gone, Refresh must return from 3 to its default of 10.
  fs::remove(dir_ / "orvane.ini");

  // StartViewer is called without the loop after it, so the values checked are those the start
  // itself leaves.
  EXPECT_EQ(platform::RunProgram([] { viewer::StartViewer({}); }), 0);
  EXPECT_EQ(viewer::Loop().CurrentScreen, ScreenKind::MainScreen);
  EXPECT_EQ(viewer::Loop().LastKey, 0);
  EXPECT_FALSE(viewer::LastStatLogRecord().has_value());
  EXPECT_EQ(bbslib::DelayMethod(), 0);  // the configuration's
  EXPECT_EQ(viewer::Settings().Refresh, 10);
  EXPECT_EQ(viewer::Settings().StatFile, "/srv/bbs\\STATLOG.SL2");
}

}  // namespace
