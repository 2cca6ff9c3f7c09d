/*
 * Checks that the main screen shows the first 1044-byte record of the statistics file as four
 * blocks of six counters, and that the F5 reset clears one block in the file's current record. The
 * fixture installs a fake clock and a fake file service; a test stores record bytes, calls
 * DrawMainScreen or ResetStatistics, then compares console rows, file bytes and recorded file
 * calls. Calls expected to end the program run through Ends, which also looks for handles left
 * open. Settings and the file mode are reached through global accessors, so they must be set
 * before the call.
 */
#include "viewer/main_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bbslib/pause_ticks.h"
#include "platform/console.h"
#include "platform/file_object.h"
#include "platform/posix/posix_files.h"
#include "platform/program.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_files.h"
#include "tests/support/program_end.h"
#include "tests/support/scoped_program.h"
#include "tests/support/temp_directory.h"
#include "viewer/viewer_settings.h"

namespace {

namespace layout = bbslib::statlog_layout;
using platform::TheConsole;
using testing_support::FileCall;
using testing_support::FileFault;
using testing_support::FileOp;
using viewer::StatLogRecord;

constexpr const char* kStatFile = "C:\\BBS\\STATLOG.SL2";
// Spelled out and not taken from the layout helpers, so a shifted layout shows as a mismatch.
// Groups lie 16 bytes apart: group 3 is at 28 + 2 * 16 = 60.
constexpr std::size_t kResetCounters[] = {28, 44, 60, 76, 92, 108};

std::string Bytes(const StatLogRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), record.size());
}

void SetCounter(StatLogRecord& record, int group, std::size_t counter, std::int32_t value) {
  bbslib::PutI32(&record[layout::CounterOffset(group, counter)], value);
}

// Every byte random, so that a byte changed or lost anywhere shows.
StatLogRecord RandomRecord(unsigned seed) {
  std::mt19937 random(seed);
  StatLogRecord record;
  for (auto& byte : record) byte = static_cast<std::uint8_t>(random());
  return record;
}

// The record F5 must leave: the file's record as it is now, with the six counters since the
// last global reset at 0 and the reset stamped 6-15-0, 2:32 pm.
StatLogRecord ResetOf(StatLogRecord record) {
  for (std::size_t offset : kResetCounters) bbslib::PutI32(&record[offset], 0);
  // The year is stored as 0 for 2000, followed by month and day. Hour and minute come from
  // 14:32:59.99 on the fake clock, with the seconds dropped and not rounded up to 2:33.
  record[6] = 0, record[7] = 6, record[8] = 15;
  record[16] = 14, record[17] = 32;
  return record;
}

FileFault Fails(FileOp op, std::uint16_t code) {
  FileFault fault;
  fault.op = op;
  fault.code = code;
  return fault;
}

// Models a transfer that stops early without an error: the code field keeps its default, and the
// code under test has to notice the byte count itself.
FileFault MovesOnly(FileOp op, std::uint32_t bytes) {
  FileFault fault;
  fault.op = op;
  fault.transfer = bytes;
  return fault;
}

class MainScreenTest : public ::testing::Test {
 protected:
  MainScreenTest() : services_({.clock = &clock_, .files = &files_}) {
    platform::FileMode() = platform::dos::kSharedReadWrite;
    viewer::Settings().StatFile = kStatFile;
    clock_.SetDate(2000, 6, 15);
    clock_.SetTimeOfDay(14, 32, 59, 99);
  }
  void WriteStatFile(const std::string& bytes) {
    files_.AddFile(kStatFile, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  std::string StatFile() {
    const std::vector<std::uint8_t>& bytes = files_.Bytes(kStatFile);
    return std::string(bytes.begin(), bytes.end());
  }
  bool Called(FileOp op) const { return !files_.CallsOf(op).empty(); }
  // Rows and columns count from 1 as on the screen, while substr counts from 0, hence the column -
  // 1.
  std::string Row(int row, int column, std::size_t length) {
    return TheConsole().RowText(row).substr(column - 1, length);
  }

  // Runs an action that must end the program; returns the exit.
  template <typename Action>
  platform::ProgramExit Ends(Action action) {
    platform::ProgramExit exit = testing_support::ProgramEnd(action);
    EXPECT_EQ(files_.OpenHandleCount(), 0);
    return exit;
  }

  // clock_ and files_ must be declared before services_, which is built from their addresses:
  // members are constructed in this order and destroyed in reverse, so both outlive it.
  testing_support::FakeClock clock_;
  testing_support::FakeFileService files_;
  testing_support::ScopedProgram services_;
};

TEST_F(MainScreenTest, DrawsFourBlocksOfSixCounters) {
  StatLogRecord record{};
  std::size_t periods[] = {layout::kToday, layout::kSinceSysopSession, layout::kSinceGlobalReset,
                           layout::kSinceInstall};
  // Each of the 24 cells gets its own number, so a swapped group or period shows: group 4 in
  // period 2 holds 402 and belongs in row 5 + 5 * 2 = 15, right half.
  for (int group = 1; group <= 6; ++group)
    for (int period = 0; period < 4; ++period)
      SetCounter(record, group, periods[period], group * 100 + period);
  // PackedDate takes year, month, day and the screen shows month-day-year without padding, so {95,
  // 3, 7} reads 3-7-95. The three times cover the edges of the twelve-hour clock: hour 0 is 12 am,
  // hour 12 is 12 pm and hour 13 is 1 pm.
  bbslib::PackedDate{95, 3, 7}.Encode(&record[layout::kSysopSessionDate]);
  bbslib::PackedTime{0, 5}.Encode(&record[layout::kSysopSessionTime]);
  bbslib::PackedDate{5, 12, 31}.Encode(&record[layout::kGlobalResetDate]);
  bbslib::PackedTime{13, 7}.Encode(&record[layout::kGlobalResetTime]);
  bbslib::PackedDate{0, 1, 2}.Encode(&record[layout::kInstallDate]);
  bbslib::PackedTime{12, 0}.Encode(&record[layout::kInstallTime]);
  WriteStatFile(Bytes(record));
  viewer::Settings().Text = 14;

  viewer::DrawMainScreen();

  EXPECT_EQ(Row(3, 34, 13), " Main Screen ");
  for (int rule : {3, 8, 13, 18}) EXPECT_EQ(TheConsole().At(1, rule).character, 199) << rule;
  EXPECT_EQ(Row(4, 1, 30), "\xBA  Activity since Midnight:   ");
  EXPECT_EQ(Row(9, 4, 64), "Activity since Sysop's last session [ 3-7-95,  12:05 am ]:      ");
  EXPECT_EQ(Row(14, 4, 71),
            "Activity since last global reset [ 12-31-5,  1:07 pm ]:  (F5 to Reset) ");
  EXPECT_EQ(Row(19, 4, 66), "Activity since SLBBS v4.0 installation [ 1-2-0,  12:00 pm ]:      ");
  const char* labels[] = {"Total Calls ...........", "New Messages Posted ...",
                          "New Mail for Sysop ....", "New Users .............",
                          "Files Uploaded ........", "Files Downloaded ......"};
  for (int period = 0; period < 4; ++period) {
    for (int line = 0; line < 3; ++line) {
      // Blocks start five rows apart, each with three counter rows: 5 to 7, 10 to 12, 15 to 17 and
      // 20 to 22. Groups 1 to 3 fill the left half and 4 to 6 the right half of the same rows.
      int row = 5 + 5 * period + line;
      EXPECT_EQ(Row(row, 1, 4), "\xBA   ") << row;
      EXPECT_EQ(Row(row, 5, 37), std::string(labels[line]) + "      " +
                                     std::to_string((line + 1) * 100 + period) + "     ")
          << row;
      EXPECT_EQ(Row(row, 43, 38), std::string(labels[line + 3]) + "      " +
                                      std::to_string((line + 4) * 100 + period) + "     \xBA")
          << row;
    }
  }
  // All of it in Text on Background.
  EXPECT_EQ(TheConsole().At(4, 4).attribute, 0x1E);
  // 0x1E is 1 * 16 + 14: the low half is the Text value set above, the high half the background,
  // which this test leaves as it is.
  EXPECT_EQ(TheConsole().At(36, 22).attribute, 0x1E);
  EXPECT_EQ(TheConsole().TextAttr(), 0x1E);
  // Opened in the shared mode, read in one read of the record, closed.
  EXPECT_EQ(files_.OpenHandleCount(), 0);
  ASSERT_EQ(files_.CallsOf(FileOp::Open).size(), 1u);
  EXPECT_EQ(files_.CallsOf(FileOp::Open)[0].detail, platform::dos::kSharedReadWrite);
  ASSERT_EQ(files_.CallsOf(FileOp::Read).size(), 1u);
  EXPECT_EQ(files_.CallsOf(FileOp::Read)[0].count, 1044u);
  EXPECT_FALSE(Called(FileOp::Write));
}

TEST_F(MainScreenTest, ValuesAreRightAlignedAndLongOnesReachFurther) {
  StatLogRecord record{};
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit a 32-bit
  // int literal.
  SetCounter(record, 1, layout::kToday, -2147483647 - 1);
  SetCounter(record, 4, layout::kToday, 1234567890);
  SetCounter(record, 2, layout::kToday, -7);
  WriteStatFile(Bytes(record) + "bytes after the first record are not shown");
  viewer::DrawMainScreen();
  // All-zero counters: the digit 0 at columns 36 and 74.
  for (int row : {7, 10, 11, 12, 15, 16, 17, 20, 21, 22}) {
    EXPECT_EQ(Row(row, 28, 9), "        0") << row;
    EXPECT_EQ(Row(row, 66, 9), "        0") << row;
    EXPECT_EQ(Row(row, 37, 1), " ") << row;
  }
  // Eleven characters do not fit the 9-column field, so the number starts at column 28 and runs on
  // to column 38; the label on its left stays whole.
  EXPECT_EQ(Row(5, 28, 12), "-2147483648 ");
  EXPECT_EQ(Row(6, 28, 9), "       -7");
  EXPECT_EQ(Row(5, 66, 11), "1234567890 ");
}

TEST_F(MainScreenTest, AMissingFileIsReportedAndNothingIsOpened) {
  // No file was stored, so the existence check answers before an open is tried. This is an orderly
  // end with code 0, unlike the runtime errors below.
  platform::ProgramExit exit = Ends([] { viewer::DrawMainScreen(); });
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(exit.runtime_message.empty());
  EXPECT_EQ(TheConsole().RowText(1).substr(0, 47),
            "Error: File C:\\BBS\\STATLOG.SL2 does not exists!");
  EXPECT_FALSE(Called(FileOp::Open));
}

TEST_F(MainScreenTest, AFileThatCannotBeReadWholeIsARuntimeFailure) {
  struct Case {
    const char* what;
    std::string contents;
    std::vector<FileFault> faults;
    int code;
    const char* location;
  };
  // A file that ends early raises no error in the file service, so the two short files need no
  // injected fault; the missing bytes alone turn into code 100. The other codes are the injected
  // ones passed through.
  const Case cases[] = {
      {"open denied", std::string(1044, '\0'), {Fails(FileOp::Open, 5)}, 5, "open of"},
      {"empty", "", {}, 100, "read of"},
      {"one byte short", std::string(1043, '\0'), {}, 100, "read of"},
      {"close fails", std::string(1044, '\0'), {Fails(FileOp::Close, 6)}, 6, "close of"},
  };
  for (const Case& c : cases) {
    // Assigning a new value in place drops files, faults and recorded calls, yet keeps the object
    // at the address that services_ was given.
    files_ = testing_support::FakeFileService{};
    WriteStatFile(c.contents);
    for (const FileFault& fault : c.faults) files_.Inject(fault);
    platform::ProgramExit exit = Ends([] { viewer::DrawMainScreen(); });
    EXPECT_EQ(exit.code, c.code) << c.what;
    EXPECT_EQ(exit.runtime_message.find("Runtime error "), 0u) << c.what;
    EXPECT_NE(exit.runtime_message.find(std::string(c.location) + " " + kStatFile),
              std::string::npos)
        << exit.runtime_message;
  }
}

TEST_F(MainScreenTest, ResetChangesOnlyTheResetCountersAndStampInTheFileAsItIsNow) {
  StatLogRecord drawn = RandomRecord(1);
  WriteStatFile(Bytes(drawn));
  viewer::DrawMainScreen();
  // A node counts a call and touches groups 7 to 64 after the drawing.
  StatLogRecord now = drawn;
  // Had the reset written back the record kept from the drawing, this 77 would be lost; the 78
  // must become 0 all the same.
  SetCounter(now, 1, layout::kToday, 77);
  SetCounter(now, 1, layout::kSinceGlobalReset, 78);
  // XOR with 0xFF changes a byte whatever its random value was; 1043 is the last byte of the
  // record.
  now[200] ^= 0xFF;
  now[1043] ^= 0xFF;
  WriteStatFile(Bytes(now) + std::string(500, 'x'));  // and the file is longer than one record

  viewer::ResetStatistics();

  StatLogRecord expected = ResetOf(now);
  EXPECT_EQ(StatFile().size(), 1044u);
  EXPECT_EQ(StatFile(), Bytes(expected));
  ASSERT_TRUE(viewer::LastStatLogRecord().has_value());
  EXPECT_EQ(Bytes(*viewer::LastStatLogRecord()), Bytes(expected));
  EXPECT_EQ(files_.OpenHandleCount(), 0);

  // Drawn next, the third block shows zeros and the reset's date and time.
  viewer::DrawMainScreen();
  EXPECT_EQ(Row(14, 4, 70),
            "Activity since last global reset [ 6-15-0,  2:32 pm ]:  (F5 to Reset) ");
  for (int row : {15, 16, 17}) {
    EXPECT_EQ(Row(row, 28, 9), "        0") << row;
    EXPECT_EQ(Row(row, 66, 9), "        0") << row;
  }
  EXPECT_EQ(Row(5, 28, 9), "       77");
}

TEST_F(MainScreenTest, ResetBeforeTheMainScreenWasDrawnResetsTheFilesRecord) {
  StatLogRecord record = RandomRecord(2);
  WriteStatFile(Bytes(record));
  ASSERT_FALSE(viewer::LastStatLogRecord().has_value());
  viewer::ResetStatistics();
  EXPECT_EQ(StatFile(), Bytes(ResetOf(record)));
}

TEST_F(MainScreenTest, ResetNeverLeavesTheFileEmptyOrShortForANodeReadingIt) {
  StatLogRecord record = RandomRecord(3);
  WriteStatFile(Bytes(record) + std::string(100, 'x'));
  const std::string before = StatFile().substr(0, 1044);
  const std::string after = Bytes(ResetOf(record));
  int looks = 0;
  // The hook looks at the file during the calls the reset makes, as a node reading at that moment
  // would. The leading 1044 bytes must be the old record or the new one, never a mixture.
  files_.on_call = [&](const FileCall&) {
    ++looks;
    std::string now = StatFile();
    ASSERT_GE(now.size(), 1044u);
    std::string first = now.substr(0, 1044);
    EXPECT_TRUE(first == before || first == after);
  };
  viewer::ResetStatistics();
  // The lambda refers to locals of this test, while files_ lives on until the fixture is
  // destroyed, so the hook is taken off here.
  files_.on_call = nullptr;
  // Without this count the test would pass even if the hook had not run.
  EXPECT_GT(looks, 4);
  EXPECT_EQ(StatFile(), after);
  // In place on the existing file, opened shared: no creation, one whole write at offset 0,
  // then the file cut after the record.
  EXPECT_FALSE(Called(FileOp::Create));
  ASSERT_EQ(files_.CallsOf(FileOp::Open).size(), 1u);
  EXPECT_EQ(files_.CallsOf(FileOp::Open)[0].detail, platform::dos::kSharedReadWrite);
  std::vector<FileCall> writes = files_.CallsOf(FileOp::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, 0);
  EXPECT_EQ(writes[0].count, 1044u);
  std::vector<FileCall> seeks = files_.CallsOf(FileOp::Seek);
  ASSERT_FALSE(seeks.empty());
  // The last seek puts the position at 1044, just behind the record, and the cut is made there.
  EXPECT_EQ(seeks.back().offset, 1044);
  EXPECT_EQ(files_.CallsOf(FileOp::Truncate).size(), 1u);
}

TEST_F(MainScreenTest, ResetWithTheFileMissingWritesNothing) {
  WriteStatFile(Bytes(RandomRecord(4)));
  viewer::DrawMainScreen();
  // The drawing has left a kept record behind; the reset must not use it to bring the removed file
  // back.
  files_.Remove(kStatFile);
  files_.ClearCalls();
  viewer::ResetStatistics();
  EXPECT_FALSE(files_.Exists(kStatFile));
  EXPECT_FALSE(Called(FileOp::Open));
  EXPECT_FALSE(Called(FileOp::Create));
  EXPECT_FALSE(Called(FileOp::Write));
  // The next drawing reports the missing file as usual.
  EXPECT_EQ(Ends([] { viewer::DrawMainScreen(); }).code, 0);
  EXPECT_EQ(TheConsole().RowText(1).substr(0, 12), "Error: File ");
}

TEST_F(MainScreenTest, ResetFailuresEndTheProgramWithTheirCode) {
  struct Case {
    const char* what;
    FileFault fault;
    int code;
    const char* location;
    // True up to and including a failed write. The cut and the close come after the write, so by
    // then the new record is already in the file.
    bool file_unchanged;
  };
  const std::string original = Bytes(RandomRecord(5));
  const Case cases[] = {
      {"open denied", Fails(FileOp::Open, 5), 5, "open of", true},
      {"read fails", Fails(FileOp::Read, 30), 30, "read of", true},
      {"short read", MovesOnly(FileOp::Read, 1000), 100, "read of", true},
      {"write fails", Fails(FileOp::Write, 29), 29, "write of", true},
      {"cut fails", Fails(FileOp::Truncate, 29), 29, "truncate of", false},
      {"close fails", Fails(FileOp::Close, 6), 6, "close of", false},
  };
  for (const Case& c : cases) {
    files_ = testing_support::FakeFileService{};
    WriteStatFile(original);
    files_.Inject(c.fault);
    platform::ProgramExit exit = Ends([] { viewer::ResetStatistics(); });
    EXPECT_EQ(exit.code, c.code) << c.what;
    EXPECT_NE(exit.runtime_message.find(std::string(c.location) + " " + kStatFile),
              std::string::npos)
        << exit.runtime_message;
    if (c.file_unchanged) {
      EXPECT_EQ(StatFile(), original) << c.what;
    }
  }
  // A file shorter than the record is not rewritten either.
  files_ = testing_support::FakeFileService{};
  WriteStatFile(original.substr(0, 1000));
  EXPECT_EQ(Ends([] { viewer::ResetStatistics(); }).code, 100);
  EXPECT_EQ(StatFile(), original.substr(0, 1000));
  EXPECT_FALSE(Called(FileOp::Write));
}

// A node holding a lock on the record while it writes makes a transfer fail with 33 (or 5);
// the screen and F5 wait that out, and only a conflict that outlasts the retries ends the run.
TEST_F(MainScreenTest, ConflictsWithNodesAreWaitedOutBeforeTheyCount) {
  bbslib::DelayMethod() = 0xFF;  // no real pause between the tries
  const std::string original = Bytes(RandomRecord(9));
  struct Case {
    FileOp op;
    std::uint16_t code;
    int times;
    int exit_code;  // 0: the operation succeeds
  };
  // The limit is 121 tries: 120 failures leave one try that succeeds, 121 use them all up, and a
  // fault of 500 still ends after 121 calls.
  const Case cases[] = {
      {FileOp::Read, 33, 3, 0},   {FileOp::Write, 5, 2, 0},    {FileOp::Truncate, 33, 1, 0},
      {FileOp::Read, 33, 120, 0}, {FileOp::Read, 33, 121, 33}, {FileOp::Write, 5, 500, 5},
  };
  for (const Case& c : cases) {
    files_ = testing_support::FakeFileService{};
    WriteStatFile(original);
    FileFault fault = Fails(c.op, c.code);
    fault.times = c.times;
    files_.Inject(fault);
    if (c.exit_code) {
      EXPECT_EQ(Ends([] { viewer::ResetStatistics(); }).code, c.exit_code);
      EXPECT_EQ(files_.CallsOf(c.op).size(), 121u);
    } else {
      viewer::ResetStatistics();
      // The reset reads the record once more, just before its write.
      const std::size_t reread = c.op == FileOp::Read ? 1 : 0;
      EXPECT_EQ(files_.CallsOf(c.op).size(), static_cast<std::size_t>(c.times + 1) + reread);
      EXPECT_EQ(files_.Bytes(kStatFile).size(), layout::kSize);
      EXPECT_EQ(bbslib::GetI32(&files_.Bytes(kStatFile)[28]), 0);
    }
  }
}

// On real files: the drawing reads the first record of a longer file, F5 leaves exactly the
// reset record, and a directory in the file's place is found but cannot be opened.
TEST(MainScreenOnRealFiles, ResetCutsALongerFileToTheResetRecord) {
  testing_support::FakeClock clock;
  platform::posix::PosixFileService files;
  testing_support::ScopedProgram services({.clock = &clock, .files = &files});
  testing_support::TempTree scratch;
  const std::string path = (scratch.path() / "STATLOG.SL2").string();
  platform::FileMode() = platform::dos::kSharedReadWrite;
  viewer::Settings().StatFile = platform::CountedString(path);
  clock.SetDate(2000, 6, 15);
  clock.SetTimeOfDay(14, 32, 0);

  StatLogRecord record = RandomRecord(6);
  SetCounter(record, 3, layout::kToday, 4321);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the drawing opens it.
  std::ofstream(path, std::ios::binary) << Bytes(record) + std::string(3000, 'U');
  viewer::DrawMainScreen();
  EXPECT_EQ(TheConsole().RowText(7).substr(4, 32), "New Mail for Sysop ....     4321");
  viewer::ResetStatistics();
  std::ifstream written(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), Bytes(ResetOf(record)));

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_TRUE(testing_support::EndsWith([] { viewer::ResetStatistics(); }, 5));
}

}  // namespace
