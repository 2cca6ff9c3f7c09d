/*
 * Runs the library's open, read and close of the user and alias files against files and a screen
 * kept in memory, then checks which calls were made, what landed in the buffer and what was
 * reported. The fixture starts the library and writes the data directory into the configuration
 * record; a test adds its file images before it calls OpenUserFiles. The open state is one object
 * shared with the library, so tests look at it through a reference. Cases that end the program go
 * through Run, which returns the exit code.
 */
#include "bbslib/user_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbslib/bbs_config.h"
#include "bbslib/records.h"
#include "tests/support/bbs_images.h"
#include "tests/support/fake_machine.h"

namespace {

using testing_support::FileCall;
using testing_support::FileOp;
using testing_support::RecordImage;
using testing_support::SharedFileImage;
using Lines = std::vector<std::string>;

class UserFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.StartLibrary();
    SetDataDir("C:\\BBS\\DATA\\");
  }
  void SetDataDir(const std::string& directory) {
    // The field holds a length byte and then the characters: "C:\BBS\DATA\" is stored as 12
    // followed by twelve characters. A shorter directory leaves old characters behind it, which
    // the length keeps out of use.
    std::uint8_t* field =
        bbslib::BbsConfigModule().record.bytes.data() + bbslib::config_layout::kDataDir;
    field[0] = static_cast<std::uint8_t>(directory.size());
    std::copy(directory.begin(), directory.end(), field + 1);
  }
  void AddUserFiles(const std::string& directory, std::uint16_t record_size = 256,
                    bool alias = true) {
    machine_.files.AddFile(directory + "USER.SL2", SharedFileImage(record_size, 1024, 5));
    if (alias) machine_.files.AddFile(directory + "ALIAS.SL2", SharedFileImage(64, 268, 2));
  }
  std::vector<std::string> OpenedPaths() const {
    std::vector<std::string> paths;
    for (const FileCall& call : machine_.files.CallsOf(FileOp::Open)) paths.push_back(call.path);
    return paths;
  }

  testing_support::FakeMachine machine_;
  // Bound before SetUp runs, so it has to be a reference: a copy would show the state from before
  // StartLibrary.
  bbslib::UserFilesState& state_ = bbslib::UserFiles();
};

TEST_F(UserFilesTest, StartUpMarksTheWorkArea) {
  for (std::size_t i = 0; i < state_.UserWorkArea.size(); ++i)
    EXPECT_EQ(state_.UserWorkArea[i], i == 199 ? 24 : 0) << i;
  EXPECT_FALSE(state_.UserFile.IsOpen);
  EXPECT_FALSE(state_.AliasFile.IsOpen);
}

TEST_F(UserFilesTest, OpensBothFilesFromDataDirAndKeepsTheAliasHeaderBlock) {
  AddUserFiles("C:\\BBS\\DATA\\");
  ASSERT_TRUE(bbslib::OpenUserFiles());
  EXPECT_EQ(OpenedPaths(),
            (std::vector<std::string>{"C:\\BBS\\DATA\\USER.SL2", "C:\\BBS\\DATA\\ALIAS.SL2"}));
  EXPECT_TRUE(state_.AliasFile.IsOpen);
  const std::vector<std::uint8_t>& alias = machine_.files.Bytes("C:\\BBS\\DATA\\ALIAS.SL2");
  EXPECT_TRUE(std::equal(state_.AliasHeaderBlock.begin(), state_.AliasHeaderBlock.end(),
                         alias.begin() + 12));
  bbslib::CloseUserFiles();
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Close).size(), 2u);
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
}

TEST_F(UserFilesTest, EmptyDataDirMeansTheCurrentDirectory) {
  SetDataDir("");
  AddUserFiles("");
  ASSERT_TRUE(bbslib::OpenUserFiles());
  EXPECT_EQ(OpenedPaths(), (std::vector<std::string>{"USER.SL2", "ALIAS.SL2"}));
}

TEST_F(UserFilesTest, MissingAliasFileIsIgnored) {
  AddUserFiles("C:\\BBS\\DATA\\", 256, false);
  ASSERT_TRUE(bbslib::OpenUserFiles());
  EXPECT_FALSE(state_.AliasFile.IsOpen);
  // The failed open of the alias file leaves its code 2 behind although OpenUserFiles returned
  // true; the good read below sets it back to 0.
  EXPECT_EQ(bbslib::LastIoError(), 2);
  bbslib::UserRecordBuffer buffer;
  bbslib::ReadUserRecord(buffer, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end()), RecordImage(2, 256));
  EXPECT_EQ(bbslib::LastIoError(), 0);
  bbslib::CloseUserFiles();
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Close).size(), 1u);
  EXPECT_TRUE(machine_.Screen().empty());
}

TEST_F(UserFilesTest, MissingUserFileIsAQuietFalseAndAReadAnywayIsReported) {
  machine_.files.AddFile("C:\\BBS\\DATA\\ALIAS.SL2", SharedFileImage(64, 268, 2));
  int code = machine_.Run([&] {
    EXPECT_FALSE(bbslib::OpenUserFiles());
    // A missing user file ends the open at once, so the alias file is not tried although it
    // exists.
    EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"C:\\BBS\\DATA\\USER.SL2"});
    EXPECT_TRUE(machine_.Screen().empty());
    bbslib::UserRecordBuffer buffer;
    bbslib::ReadUserRecord(buffer, 1);
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(machine_.Screen(),
            (Lines{"READ Error 103 on file C:\\BBS\\DATA\\USER.SL2", "I/O Error Code = 103"}));
}

TEST_F(UserFilesTest, ShortAliasFileIsReported) {
  AddUserFiles("C:\\BBS\\DATA\\");
  // 200 bytes end inside the 268-byte header, so the file opens but reading its header block runs
  // out of data and gives error 100.
  machine_.files.Bytes("C:\\BBS\\DATA\\ALIAS.SL2").resize(200);
  EXPECT_EQ(machine_.Run([] { bbslib::OpenUserFiles(); }), 2);
  EXPECT_EQ(machine_.Screen()[0], "READ Error 100 on file C:\\BBS\\DATA\\ALIAS.SL2");
}

TEST_F(UserFilesTest, RecordsAreReadAtTheirOffsetsIntoExactlyTheBuffer) {
  struct Case {
    std::uint16_t record_size;
    std::int32_t record;
  };
  // Record n starts at 1024 + (n - 1) * size: record 3 of 256 bytes at 1536, record 2 of 300 at
  // 1324. A size over 256 must be cut to the buffer, a smaller one padded, and size 0 still makes
  // one read, of no bytes.
  const Case cases[] = {{256, 1}, {256, 3}, {300, 2}, {100, 4}, {0, 1}};
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    SetDataDir("");
    fresh.files.AddFile("USER.SL2", SharedFileImage(c.record_size, 1024, 5));
    ASSERT_TRUE(bbslib::OpenUserFiles());
    // Drops the reads made while opening, so that the one read counted below is the record's.
    fresh.files.ClearCalls();
    bbslib::UserRecordBuffer buffer;
    buffer.fill(0xCC);  // a former user's bytes
    bbslib::ReadUserRecord(buffer, c.record);
    auto reads = fresh.files.CallsOf(FileOp::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].offset, 1024 + (c.record - 1) * c.record_size);
    EXPECT_EQ(reads[0].count, c.record_size);
    std::vector<std::uint8_t> expected = RecordImage(c.record, c.record_size);
    // Cuts and pads alike: 300 bytes lose their last 44, 100 gain 156 zeros, and none of the 0xCC
    // may be left.
    expected.resize(256, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end()), expected) << c.record_size;
    bbslib::CloseUserFiles();
  }
}

TEST_F(UserFilesTest, EndingWhileOpenClosesTheFilesBeforeTheIoReport) {
  AddUserFiles("C:\\BBS\\DATA\\");
  std::vector<std::size_t> lines_at_close;
  machine_.files.on_call = [&](const FileCall& call) {
    // The number of lines on the screen dates each close: a 2 would mean that a file was closed
    // after the I/O report.
    if (call.op == FileOp::Close) lines_at_close.push_back(machine_.Screen().size());
  };
  int code = machine_.Run([] {
    ASSERT_TRUE(bbslib::OpenUserFiles());
    bbslib::UserRecordBuffer buffer;
    bbslib::ReadUserRecord(buffer, 6);  // beyond the end
  });
  EXPECT_EQ(code, 2);
  // The refresh's second handle first; then both files, while only the READ line stood on the
  // screen.
  EXPECT_EQ(lines_at_close, (std::vector<std::size_t>{0, 1, 1}));
  EXPECT_EQ(machine_.Screen()[1], "I/O Error Code = 100");
  EXPECT_FALSE(state_.UserFile.IsOpen);
}

TEST_F(UserFilesTest, EndingWithTheFilesClosedOnlyPassesTheChainOn) {
  // An error code set by hand with no file open: the report still appears, the exit code stays 0
  // and no file call is made.
  int code = machine_.Run([] { bbslib::LastIoError() = 5; });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(machine_.files.calls().empty());
  EXPECT_EQ(machine_.Screen(), Lines{"I/O Error Code = 5"});
}

}  // namespace
