/*
 * Checks how the configuration file is searched for, validated, loaded and reloaded, using the
 * in-memory files of a fake machine. Tests of opening put a CONFIG.SL2 image on the machine, call
 * OpenBbsConfig and then compare the loaded record, the recorded file calls and the screen. The
 * library keeps its state behind global functions, so StartLibrary has to run before the calls
 * under test, and loops over several cases build and start a new machine for each case. Calls
 * expected to end the program go through Run, whose result is compared with the expected exit
 * code.
 */
#include "bbslib/bbs_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bbslib/pause_ticks.h"
#include "bbslib/records.h"
#include "bbslib/shared_file.h"
#include "platform/dos_files.h"
#include "tests/support/bbs_images.h"
#include "tests/support/fake_machine.h"
#include "tests/support/scoped_environment.h"

namespace {

using testing_support::ConfigFields;
using testing_support::ConfigImage;
using testing_support::FileCall;
using testing_support::FileFault;
using testing_support::FileOp;
using testing_support::ScopedEnvironment;
using Lines = std::vector<std::string>;

const Lines kMismatch = {"Version mismatch -- Please run CONFIG program"};

class BbsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.StartLibrary(); }
  std::vector<std::string> Searched() const {
    std::vector<std::string> paths;
    for (const FileCall& call : machine_.files.CallsOf(FileOp::FindFirst)) {
      paths.push_back(call.path);
      // Checked while the paths are collected, so a search with another detail value fails the
      // calling test even when its paths are right.
      EXPECT_EQ(call.detail, 33);
    }
    return paths;
  }

  testing_support::FakeMachine machine_;
  // Takes SLBBS out of the environment, so that a value set on the host cannot redirect the
  // search. Tests that need a value nest their own ScopedEnvironment inside this one.
  ScopedEnvironment no_home_{"SLBBS", std::nullopt};
};

TEST_F(BbsConfigTest, FoundInTheCurrentDirectoryAndLoaded) {
  ConfigFields fields;
  fields.node_number = 3;
  fields.node_count = 4;
  fields.version = 201;
  fields.system_dir = "C:\\SLBBS\\";
  fields.data_dir = "C:\\SLBBS\\DATA\\";
  fields.chat_dir = "C:\\SLBBS\\CHAT\\";
  fields.delay_method = 2;
  machine_.files.AddFile("CONFIG.SL2", ConfigImage(fields));
  ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
  // A hit in the current directory ends the search: no second path is tried, and the home path
  // stays empty.
  EXPECT_EQ(Searched(), std::vector<std::string>{"CONFIG.SL2"});
  EXPECT_TRUE(bbslib::BbsHomePath().empty());
  const bbslib::BbsConfigRecord& config = bbslib::BbsConfig();
  EXPECT_EQ(config.NodeNumber(), 3);
  EXPECT_EQ(config.NodeCount(), 4);
  EXPECT_EQ(config.ConfigVersion(), 201);
  EXPECT_EQ(config.SystemDir().str(), "C:\\SLBBS\\");
  EXPECT_EQ(config.DataDir().str(), "C:\\SLBBS\\DATA\\");
  EXPECT_EQ(config.ChatDir().str(), "C:\\SLBBS\\CHAT\\");
  std::vector<std::uint8_t> image = ConfigImage(fields);
  // Compares the whole record with the image, which also covers bytes that the accessors above do
  // not reach.
  EXPECT_TRUE(std::equal(config.bytes.begin(), config.bytes.end(), image.begin(), image.end()));
  EXPECT_TRUE(bbslib::Multinode());
  EXPECT_EQ(bbslib::DelayMethod(), 2);
  EXPECT_TRUE(bbslib::BbsConfigModule().ConfigOpen);
  auto opens = machine_.files.CallsOf(FileOp::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].detail, platform::dos::kSharedReadWrite);
  bbslib::CloseBbsFiles();
  EXPECT_FALSE(bbslib::BbsConfigModule().ConfigOpen);
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
  EXPECT_EQ(bbslib::BbsConfig().NodeCount(), 4);  // the record outlives the file
}

TEST_F(BbsConfigTest, HomeFromTheEnvironmentWhenNotInTheCurrentDirectory) {
  struct Case {
    std::optional<std::string> slbbs;
    std::string home;
  };
  // 3 + 67 = 70 characters. The expected home keeps the first 60 and adds a backslash, 61 in all.
  const std::string long_home = "E:\\" + std::string(67, 'L');
  const Case cases[] = {
      {"D:\\BBS", "D:\\BBS\\"},   {"D:", "D:"},
      {"D:\\BBS\\", "D:\\BBS\\"}, {long_home, long_home.substr(0, 60) + "\\"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    // Overrides the fixture's unset variable for this case; the end of the iteration removes it
    // again.
    ScopedEnvironment home("SLBBS", c.slbbs);
    bool found_there = c.slbbs.has_value();
    if (found_there) fresh.files.AddFile(c.home + "CONFIG.SL2", ConfigImage({}));
    std::vector<std::string> announced;
    // Taken before the open, so the list cannot draw on a home path that the open has stored.
    for (const platform::CountedString& path : bbslib::ConfigSearchPaths())
      announced.push_back(path.str());
    EXPECT_EQ(bbslib::OpenBbsConfig(bbslib::kOpenConfig), found_there);
    EXPECT_EQ(bbslib::BbsHomePath().str(), c.home);
    std::vector<std::string> searched;
    for (const FileCall& call : fresh.files.CallsOf(FileOp::FindFirst))
      searched.push_back(call.path);
    // "D:" gets no backslash, which makes the second path "D:CONFIG.SL2". With SLBBS unset the
    // home is empty and both paths are "CONFIG.SL2".
    EXPECT_EQ(searched, (std::vector<std::string>{"CONFIG.SL2", c.home + "CONFIG.SL2"}));
    // The places a watcher is told of are the places searched (an unset SLBBS searches the
    // current directory twice).
    searched.erase(std::unique(searched.begin(), searched.end()), searched.end());
    EXPECT_EQ(announced, searched);
    if (found_there) {
      EXPECT_EQ(fresh.files.CallsOf(FileOp::Open)[0].path, c.home + "CONFIG.SL2");
    }
    EXPECT_TRUE(fresh.Screen().empty());
  }
}

TEST_F(BbsConfigTest, HomeOnceSetIsSearchedAloneLaterOn) {
  // A home path that is already set wins over SLBBS and the current directory, so the file under
  // E: is not found. It is given without its last backslash to show that the open adds one.
  bbslib::BbsHomePath() = "D:\\BBS";
  ScopedEnvironment home("SLBBS", "E:\\ELSEWHERE");
  machine_.files.AddFile("E:\\ELSEWHERE\\CONFIG.SL2", ConfigImage({}));
  EXPECT_FALSE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
  EXPECT_EQ(Searched(), std::vector<std::string>{"D:\\BBS\\CONFIG.SL2"});
  EXPECT_EQ(bbslib::BbsHomePath().str(), "D:\\BBS\\");
}

TEST_F(BbsConfigTest, WrongSizeIsAVersionMismatchWhateverTheVersion) {
  // One byte to either side of 6858, and an empty file.
  for (std::size_t size : {6857u, 6859u, 0u}) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    fresh.files.AddFile("CONFIG.SL2", ConfigImage({}, size));
    EXPECT_EQ(fresh.Run([] { bbslib::OpenBbsConfig(bbslib::kOpenConfig); }), 1) << size;
    EXPECT_EQ(fresh.Screen(), kMismatch) << size;
    // No open is recorded, so the size has been judged before the file is opened.
    EXPECT_TRUE(fresh.files.CallsOf(FileOp::Open).empty());
  }
}

TEST_F(BbsConfigTest, VersionBelow200IsAMismatchAndClosesTheFile) {
  struct Case {
    std::int16_t version;
    bool accepted;
  };
  // The edge lies between 199 and 200. The negative versions show that the comparison is signed:
  // read as unsigned, -1 would be 65535 and pass.
  for (Case c : {Case{199, false}, Case{200, true}, Case{9999, true}, Case{-1, false},
                 Case{-32768, false}, Case{0, false}}) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    ConfigFields fields;
    fields.version = c.version;
    fresh.files.AddFile("CONFIG.SL2", ConfigImage(fields));
    // Stays false when the program ends inside the open, which is what the refused cases expect.
    bool result = false;
    int code = fresh.Run([&] { result = bbslib::OpenBbsConfig(bbslib::kOpenConfig); });
    EXPECT_EQ(code, c.accepted ? 0 : 1) << c.version;
    EXPECT_EQ(result, c.accepted) << c.version;
    EXPECT_EQ(fresh.Screen(), c.accepted ? Lines{} : kMismatch) << c.version;
    // The version is in the file, so a refusal comes after the open and has to give the handle
    // back.
    EXPECT_EQ(fresh.files.OpenHandleCount(), c.accepted ? 1 : 0) << c.version;
    EXPECT_EQ(bbslib::BbsConfigModule().ConfigOpen, c.accepted) << c.version;
  }
}

TEST_F(BbsConfigTest, MultinodeOnlyForMoreThanOneNode) {
  // Read as unsigned, -3 would be 65533 and count as multinode.
  for (std::int16_t count : {-3, 0, 1, 2, 250}) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    ConfigFields fields;
    fields.node_count = count;
    fresh.files.AddFile("CONFIG.SL2", ConfigImage(fields));
    ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
    EXPECT_EQ(bbslib::Multinode(), count > 1) << count;
    EXPECT_EQ(bbslib::BbsConfigModule().NodeCount, count);
  }
}

TEST_F(BbsConfigTest, ConfigThatCannotBeOpenedIsAQuietFalse) {
  machine_.files.AddFile("CONFIG.SL2", ConfigImage({}));
  // The search still finds the file and just the open is refused. The caller gets false, with no
  // message and no end of the program.
  machine_.files.Inject(FileFault{FileOp::Open, platform::dos::kAccessDenied});
  EXPECT_FALSE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
  EXPECT_FALSE(bbslib::BbsConfigModule().ConfigOpen);
  EXPECT_TRUE(machine_.Screen().empty());
}

TEST_F(BbsConfigTest, RecordThatCannotBeReadIsARuntimeError) {
  machine_.files.AddFile("CONFIG.SL2", ConfigImage({}));
  machine_.files.Inject(FileFault{FileOp::Read, platform::dos::kAccessDenied});
  // Unlike a refused open, a failed read ends the program. The injected code becomes the exit
  // code, 5, and appears in the message with three digits, 005.
  EXPECT_EQ(machine_.Run([] { bbslib::OpenBbsConfig(bbslib::kOpenConfig); }), 5);
  EXPECT_EQ(machine_.Screen(), Lines{"Runtime error 005 at read of CONFIG.SL2."});
}

TEST_F(BbsConfigTest, WithoutTheConfigBitTheFileMustBeOpenAlready) {
  // The run ends with 103 before a single file call, so the missing bit is not made up for by a
  // search.
  EXPECT_EQ(machine_.Run([] { bbslib::OpenBbsConfig(bbslib::kOpenNodes); }), 103);
  EXPECT_TRUE(machine_.files.calls().empty());
}

TEST_F(BbsConfigTest, ReloadRefreshesTheRecordButNotTheCopiesNorTheSwitches) {
  ConfigFields fields;
  fields.node_count = 1;
  machine_.files.AddFile("CONFIG.SL2", ConfigImage(fields));
  ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
  fields.node_count = 9;
  fields.delay_method = 0;
  // Changes the stored bytes behind the open file. The reload brings 9 into the record, while the
  // NodeCount copy stays 1, and Multinode and DelayMethod keep answering from the first load.
  machine_.files.Bytes("CONFIG.SL2") = ConfigImage(fields);
  bbslib::ReloadBbsConfig();
  EXPECT_EQ(bbslib::BbsConfig().NodeCount(), 9);
  EXPECT_EQ(bbslib::BbsConfigModule().NodeCount, 1);
  EXPECT_FALSE(bbslib::Multinode());
  EXPECT_EQ(bbslib::DelayMethod(), 1);
  // A later open takes them all again.
  ASSERT_TRUE(bbslib::OpenBbsConfig(0));
  // That open passed 0, without the config bit; it succeeds because the file is still open from
  // the first call.
  EXPECT_EQ(bbslib::BbsConfigModule().NodeCount, 9);
  EXPECT_TRUE(bbslib::Multinode());
  EXPECT_EQ(bbslib::DelayMethod(), 0);
}

TEST_F(BbsConfigTest, DirectoryFieldsAreCutAtTheirRoom) {
  bbslib::BbsConfigRecord record;
  // The length byte claims more than the field can hold. The result is the smaller of the two: 200
  // is cut to 45 here and 255 to 91 below, while the chat directory has room for its full 255.
  record.bytes[bbslib::config_layout::kDataDir] = 200;
  std::fill(record.bytes.begin() + 156, record.bytes.end(), 'X');
  EXPECT_EQ(record.DataDir().size(), 45u);
  record.bytes[bbslib::config_layout::kSystemDir] = 255;
  EXPECT_EQ(record.SystemDir().size(), 91u);
  record.bytes[bbslib::config_layout::kChatDir] = 255;
  EXPECT_EQ(record.ChatDir().size(), 255u);
}

TEST_F(BbsConfigTest, StartUpSetsTheSharedOpenModeAndForgetsEverything) {
  // The open mode, the home path and one record byte are first given other values, so that the
  // reset shows: 2 becomes 66 and the byte goes back to 0.
  platform::FileMode() = 2;
  bbslib::BbsHomePath() = "X:\\";
  bbslib::BbsConfigModule().record.bytes[100] = 1;
  bbslib::InitBbsConfig();
  EXPECT_EQ(platform::FileMode(), 66);
  EXPECT_TRUE(bbslib::BbsHomePath().empty());
  EXPECT_EQ(bbslib::BbsConfig().bytes[100], 0);
}

TEST(AddBackslash, AppendsOneUnlessTheLastCharacterIsAColonOrABackslash) {
  struct Case {
    std::string path, result;
  };
  // The last two cases sit at the limit of 255 characters: 254 leaves room for the backslash, 255
  // does not and stays as it is. An empty path stays empty, so it does not turn into a root
  // directory.
  const Case cases[] = {
      {"", ""},
      {"D:", "D:"},
      {"D:\\BBS\\", "D:\\BBS\\"},
      {"D:\\BBS", "D:\\BBS\\"},
      {"BBS", "BBS\\"},
      {std::string(254, 'a'), std::string(254, 'a') + "\\"},
      {std::string(255, 'a'), std::string(255, 'a')},  // full: nothing fits
  };
  for (const Case& c : cases) {
    platform::CountedString path(c.path);
    bbslib::AddBackslash(path);
    EXPECT_EQ(path.str(), c.result) << c.path;
  }
}

}  // namespace
