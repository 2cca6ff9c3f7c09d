#include "viewer/call_log_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bbslib/bbs_config.h"
#include "bbslib/library_start.h"
#include "bbslib/multitasker.h"
#include "bbslib/shared_file.h"
#include "bbslib/user_files.h"
#include "platform/console.h"
#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "tests/support/scoped_program.h"
#include "tests/support/temp_directory.h"
#include "tools/bbs_files.h"
#include "viewer/viewer_settings.h"

namespace {

namespace fs = std::filesystem;

TEST(CallLogRing, RowsRunBackFromTheNewestEntryAndWrap) {
  struct Case {
    std::int16_t newest;
    int row;
    int entry;
  };
  const Case cases[] = {
      {75, 1, 75}, {75, 19, 57}, {1, 1, 1},      {1, 2, 75},     {1, 19, 58}, {0, 1, 75},
      {0, 19, 57}, {5, 5, 1},    {5, 6, 75},     {5, 19, 62},    {80, 1, 5},  {80, 19, 62},
      {-1, 1, 74}, {-1, 2, 73},  {-32768, 1, 7}, {32767, 1, 67},
  };
  for (const Case& c : cases)
    EXPECT_EQ(viewer::CallLogEntryForRow(c.newest, c.row), c.entry)
        << "newest " << c.newest << " row " << c.row;
}

// A BBS in a temporary directory, the program's start-up steps run, the call log drawn inside
// a run of the program so that its ends (and the exit chain) are those of the real program.
class CallLogScreenTest : public ::testing::Test {
 protected:
  CallLogScreenTest() : services_(platform::Services{}) {
    platform::posix::InstallHostServices();
    for (int n = 1; n <= 30; ++n) {
      tools::UserRecord user;
      user.primary_name = "User " + std::to_string(n);
      user.alternate_name = "Handle" + std::to_string(n);
      user.info_line = "Town " + std::to_string(n);
      users_.records.push_back(user);
    }
    for (int k = 1; k <= 75; ++k) {
      tools::CallLogEntry& entry = log_.Entry(k);
      entry.user_number = (k - 1) % 30 + 1;
      entry.call_date = {95, 3, static_cast<std::uint8_t>(k % 28 + 1)};
      entry.call_time = {static_cast<std::uint8_t>(k % 24), static_cast<std::uint8_t>(k % 60)};
    }
    log_.newest_entry = 40;
  }

  void Write(const std::string& name, const tools::Bytes& bytes) {
    std::ofstream(dir_.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void WriteAll() {
    Write("LOG.SL2", log_.Encode());
    Write("USER.SL2", users_.Encode());
    Write("ALIAS.SL2", tools::AliasFile{}.Encode());
  }

  // Runs the start-up steps and one drawing; returns the exit code (-1: the drawing returned).
  int Draw() {
    tools::ConfigFile config;  // DataDir empty: the user files are in the current directory
    Write("CONFIG.SL2", config.Encode());
    viewer::Settings() = viewer::ViewerSettings{};  // as the start-up before each drawing
    viewer::Settings().CallFile = "LOG.SL2";
    return platform::RunProgram([] {
      bbslib::StartLibrary();
      EXPECT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
      bbslib::CloseBbsFiles();
      viewer::DrawCallLogScreen();
      platform::EndProgram(-1);
    });
  }

  std::string Row(int row) { return platform::TheConsole().RowText(row); }

  testing_support::TempTree dir_;
  testing_support::ScopedProgram services_;
  testing_support::ScopedCurrentDirectory current_directory_{dir_.path()};
  tools::UserFile users_;
  tools::CallLogFile log_;
};

TEST_F(CallLogScreenTest, RowsShowDateTimeNameAndInfoLineInTheirColumns) {
  log_.Entry(40) = {7, 0, 0, {0, 5}, {95, 12, 31}};
  log_.Entry(39) = {8, 1, 0, {13, 7}, {5, 3, 7}};
  log_.Entry(38) = {9, 255, 0, {23, 59}, {0, 1, 1}};
  WriteAll();
  EXPECT_EQ(Draw(), -1);
  EXPECT_EQ(Row(3).substr(34, 10), " Call Log ");
  // From column 3: the date in 3 to 10, the time in 11 to 20, the name from 23, the line from 50.
  EXPECT_EQ(Row(4).substr(2, 54), "12-31-95  12:05 am  User 7                     Town 7 ");
  EXPECT_EQ(Row(5).substr(2, 54), "   3-7-5   1:07 pm  Handle8                    Town 8 ");
  EXPECT_EQ(Row(6).substr(2, 54), "   1-1-0  11:59 pm  Handle9                    Town 9 ");
  // All 19 rows, rows 4 to 22; row 23 is the frame's edge.
  EXPECT_NE(Row(22).substr(2, 8), std::string(8, ' '));
  EXPECT_EQ(static_cast<std::uint8_t>(Row(23)[2]), 205);
  // Text in the Text colour on the Background colour.
  EXPECT_EQ(platform::TheConsole().At(23, 4).attribute, 0x1F);
  // The user files are closed after every drawing.
  EXPECT_FALSE(bbslib::UserFiles().UserFile.IsOpen);
  EXPECT_FALSE(bbslib::UserFiles().AliasFile.IsOpen);
}

TEST_F(CallLogScreenTest, NamesArePaddedToTwentySevenColumnsWithAtLeastOneBlank) {
  struct Case {
    std::string name;
    int info_column;
  };
  const Case cases[] = {
      {"", 50}, {std::string(26, 'n'), 50}, {std::string(27, 'n'), 51}, {std::string(30, 'n'), 54}};
  for (const Case& c : cases) {
    users_.records[0].alternate_name = c.name;
    users_.records[0].info_line = "INFO";
    log_.Entry(40) = {1, 1, 0, {9, 30}, {95, 3, 7}};
    WriteAll();
    EXPECT_EQ(Draw(), -1);
    EXPECT_EQ(Row(4).substr(22, c.name.size()), c.name);
    EXPECT_EQ(Row(4).substr(22 + c.name.size(), c.info_column - 23 - c.name.size()),
              std::string(c.info_column - 23 - c.name.size(), ' '))
        << c.name.size();
    EXPECT_EQ(Row(4).substr(c.info_column - 1, 4), "INFO") << c.name.size();
  }
}

TEST_F(CallLogScreenTest, LongTextRunsPastTheFrameAndWrapsToTheNextRow) {
  users_.records[0].info_line = std::string(40, 'x') + "TAIL";
  users_.records[1].info_line = "";  // an empty line writes nothing
  log_.Entry(40) = {1, 0, 0, {9, 30}, {95, 3, 7}};
  log_.Entry(39) = {2, 0, 0, {9, 31}, {95, 3, 7}};
  WriteAll();
  EXPECT_EQ(Draw(), -1);
  // Columns 50 to 80 take 31 characters, the frame's right edge included; the rest goes on at
  // the start of row 5, whose own text is then written from column 3.
  EXPECT_EQ(Row(4).substr(49, 31), std::string(31, 'x'));
  EXPECT_EQ(Row(5).substr(0, 2), "xx");
  EXPECT_EQ(Row(5).substr(2, 8), "  3-7-95");
  EXPECT_EQ(Row(5).substr(30, 49), std::string(49, ' '));
}

TEST_F(CallLogScreenTest, ALengthByteBeyondTheRecordIsCutAtItsEnd) {
  tools::Bytes base(256, 'z');
  base[86] = 250;  // InfoLine claims 250 characters; only 169 fit before the record's end
  users_.records[0].base = base;
  users_.records[0].info_line.clear();
  WriteAll();
  // Encode wrote the info line's length from the struct: put the bad length byte back.
  tools::Bytes bytes = users_.Encode();
  bytes[268 + 86] = 250;
  Write("USER.SL2", bytes);
  log_.Entry(40) = {1, 0, 0, {9, 30}, {95, 3, 7}};
  Write("LOG.SL2", log_.Encode());
  EXPECT_EQ(Draw(), -1);
  // 169 characters from column 50: to column 80, then rows 5 and 6 from column 1, ending at
  // column 58 of row 6 — but rows 5 and 6 are redrawn from column 3 by their own entries.
  EXPECT_EQ(Row(6).substr(57, 1), "z");
  EXPECT_NE(Row(6).substr(58, 1), "z");
}

TEST_F(CallLogScreenTest, ANameLongerThanItsFieldShowsTheBytesAfterIt) {
  users_.records[0].primary_name = std::string(25, 'p');
  users_.records[0].alternate_name = "ALTN";
  users_.records[0].info_line = "INFO";
  log_.Entry(40) = {1, 0, 0, {9, 30}, {95, 3, 7}};
  WriteAll();
  // The primary name's length byte claims 30 characters: its own 25, the alternate name's
  // length byte and the first four of its characters.
  tools::Bytes bytes = users_.Encode();
  bytes[268 + 17] = 30;
  Write("USER.SL2", bytes);
  EXPECT_EQ(Draw(), -1);
  EXPECT_EQ(Row(4).substr(22, 25), std::string(25, 'p'));
  EXPECT_EQ(Row(4).substr(48, 4), "ALTN");
  EXPECT_EQ(Row(4).substr(52, 5), " INFO");
}

TEST_F(CallLogScreenTest, MissingOrShortLogFile) {
  WriteAll();
  fs::remove(dir_.path() / "LOG.SL2");
  EXPECT_EQ(Draw(), 0);
  EXPECT_EQ(Row(1).substr(0, 37), "Error: File LOG.SL2 does not exists! ");

  tools::Bytes short_log = log_.Encode();
  short_log.resize(826);
  Write("LOG.SL2", short_log);
  EXPECT_EQ(Draw(), 100);
  // The run-time failure line is written at the cursor, behind the subtitle.
  EXPECT_EQ(Row(3).substr(44, 36), "Runtime error 100 at read of LOG.SL2");
}

TEST_F(CallLogScreenTest, MissingUserFileReportsOnTheFirstRow) {
  WriteAll();
  fs::remove(dir_.path() / "USER.SL2");
  EXPECT_EQ(Draw(), 2);
  // The READ line stands behind the first row's time; the exit report follows.
  EXPECT_EQ(Row(4).substr(20, 32), "READ Error 103 on file USER.SL2 ");
  EXPECT_EQ(Row(5).substr(0, 20), "I/O Error Code = 103");
}

TEST_F(CallLogScreenTest, UserNumberOutsideTheFileEndsWithTheReadReportAndClosesTheFiles) {
  for (std::int32_t user_number : {31, -5}) {
    log_.Entry(40).user_number = user_number;
    WriteAll();
    EXPECT_EQ(Draw(), 2) << user_number;
    EXPECT_EQ(Row(4).substr(20, 31), "READ Error 100 on file USER.SL2") << user_number;
    EXPECT_EQ(Row(5).substr(0, 20), "I/O Error Code = 100");
    EXPECT_EQ(Row(6).substr(0, 40), "This error usually indicates that a data");
    // The exit chain closed the user files that the drawing had open.
    EXPECT_FALSE(bbslib::UserFiles().UserFile.IsOpen);
    EXPECT_FALSE(bbslib::UserFiles().AliasFile.IsOpen);
  }
}

}  // namespace
