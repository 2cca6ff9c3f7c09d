/*
 * Checks how the viewer reads its ini file, from finding one key in one section up to filling the
 * shared settings. The lookup tests write exact bytes to a scratch file and compare the value
 * found, while the read-failure test uses a fake file service that can fail at a chosen read.
 * ConvertNumber is tested alone, and the last tests run whole reads that combine lookup,
 * conversion and limits. A missing file or key is an ordinary result that leaves values alone,
 * whereas a failed open or read ends the program.
 */
#include "viewer/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/posix_files.h"
#include "platform/program.h"
#include "tests/support/fake_files.h"
#include "tests/support/program_end.h"
#include "tests/support/scoped_program.h"
#include "tests/support/temp_directory.h"
#include "viewer/viewer_settings.h"

namespace {

using platform::CountedString;

// Real files in a scratch directory.
class SettingsFileTest : public ::testing::Test {
 protected:
  // ini_ is built from scratch_.path(), which works only because scratch_ is declared, and so
  // constructed, before it.
  SettingsFileTest()
      : services_({.files = &files_}), ini_((scratch_.path() / "orvane.ini").string()) {}

  // Binary mode keeps CR, LF and Ctrl-Z bytes exactly as given. The stream is a temporary, so the
  // file is flushed and closed when the statement ends, before any lookup opens it. Each call
  // replaces the old contents.
  void WriteIni(const std::string& contents) {
    std::ofstream(ini_.str(), std::ios::binary) << contents;
  }
  // Counts the handles from 5 to 49 that have a descriptor behind them; DOS keeps 0 to 4 for its
  // standard devices. Each comparison adds 1 or 0.
  int OpenHandles() {
    int open = 0;
    for (std::uint16_t handle = 5; handle < 50; ++handle) open += files_.DescriptorOf(handle) >= 0;
    return open;
  }

  // Must stay ahead of services_, which is given its address and has to be destroyed first.
  platform::posix::PosixFileService files_;
  testing_support::ScopedProgram services_;
  testing_support::TempTree scratch_;
  const CountedString ini_;
};

struct LookupCase {
  const char* what;
  std::string contents;
  const char* section;
  const char* key;
  bool found;
  // Compared only when found is true; otherwise the output must keep its earlier text.
  std::string value;
};

TEST_F(SettingsFileTest, LooksUpOneKeyOfOneSection) {
  const std::string long_line(300, '7');
  // Matching ignores letter case but not blanks, and only the first section of a name is searched.
  // Lines end at CR-LF, while a lone LF is an ordinary character that spoils the name after it. A
  // line is cut at 255 characters: "Background=" takes 11, leaving 244 digits of the value, and
  // the cut-off rest is not read as a new line. The binary case gives its length, 28, because the
  // text contains zero bytes that would otherwise end it early.
  const LookupCase cases[] = {
      {"empty file", "", "Colors", "Background", false, ""},
      {"comments only", ";[Colors]\r\n;Background=3\r\n", "Colors", "Background", false, ""},
      {"any letter case", "[colors]\r\nbAcKgRoUnD=3\r\n", "Colors", "Background", true, "3"},
      {"asked in any case", "[Colors]\r\nBackground=3\r\n", "cOLORS", "background", true, "3"},
      {"blank before [", " [Colors]\r\nBackground=3\r\n", "Colors", "Background", false, ""},
      {"blank after ]", "[Colors] \r\nBackground=3\r\n", "Colors", "Background", false, ""},
      {"blank inside []", "[ Colors]\r\nBackground=3\r\n", "Colors", "Background", false, ""},
      {"blanks around =", "[Colors]\r\nBackground = 3\r\n", "Colors", "Background", false, ""},
      {"blank at line start", "[Colors]\r\n Background=3\r\n", "Colors", "Background", false, ""},
      {"blank after =", "[Colors]\r\nBackground= 3\r\n", "Colors", "Background", true, " 3"},
      {"empty value", "[Colors]\r\nBackground=\r\n", "Colors", "Background", true, ""},
      {"last line, no line end", "[Colors]\r\nLines=2\r\nBackground=3", "Colors", "Background",
       true, "3"},
      {"header is the last line", "[Files]\r\nStatFile=X\r\n[Colors]", "Colors", "Background",
       false, ""},
      {"header last, key empty", "[Colors]", "Colors", "", false, ""},
      {"blank and comment after header", "[Colors]\r\n\r\n;note\r\n\r\nBackground=3\r\n", "Colors",
       "Background", true, "3"},
      {"comment as the last line", "[Colors]\r\nLines=1\r\n;Background=3", "Colors", "Background",
       false, ""},
      {"first of two sections", "[Colors]\r\nLines=2\r\n[Colors]\r\nBackground=3\r\nLines=4\r\n",
       "Colors", "Background", false, ""},
      {"first of two sections' key", "[Colors]\r\nLines=2\r\n[Colors]\r\nLines=4\r\n", "Colors",
       "Lines", true, "2"},
      {"first of two key lines", "[Colors]\r\nText=1\r\nText=2\r\n", "Colors", "Text", true, "1"},
      {"key of another section", "[General]\r\nBackground=3\r\n[Colors]\r\nLines=1\r\n", "Colors",
       "Background", false, ""},
      {"next header ends the section", "[Colors]\r\n[General]\r\nBackground=3\r\n", "Colors",
       "Background", false, ""},
      {"other lines passed over", "[Colors]\r\njunk\r\n=5\r\nBackground=3\r\n", "Colors",
       "Background", true, "3"},
      {"value upper-cased, blanks kept", "[Files]\r\nStatFile=  c:\\bbs\\stat log.sl2  \r\n",
       "Files", "StatFile", true, "  C:\\BBS\\STAT LOG.SL2  "},
      {"value after the first =", "[Files]\r\nStatFile=a=b\r\n", "Files", "StatFile", true, "A=B"},
      {"accented letters kept", "[Files]\r\nStatFile=\x82t\xE9\r\n", "Files", "StatFile", true,
       "\x82T\xE9"},
      {"LF-only lines are one line", "[Colors]\nBackground=3\n", "Colors", "Background", false, ""},
      {"LF after CR-LF starts a line", "[Colors]\r\n\nBackground=3\r\n", "Colors", "Background",
       false, ""},
      {"Ctrl-Z ends the file", "[Colors]\r\n\x1A\r\nBackground=3\r\n", "Colors", "Background",
       false, ""},
      {"long value cut at 255", "[Colors]\r\nBackground=" + long_line + "\r\n", "Colors",
       "Background", true, std::string(255 - 11, '7')},
      {"rest of a long line skipped", "[Colors]\r\n" + long_line + "Background=1\r\nText=3\r\n",
       "Colors", "Text", true, "3"},
      {"binary bytes before",
       std::string("\x00\x01\xFF\x1B[2J\r\n[Colors]\r\nText=\x00\x07\r\n", 28), "Colors", "Text",
       true, std::string("\x00\x07", 2)},
  };
  for (const LookupCase& c : cases) {
    WriteIni(c.contents);
    // Set again for each case, so a failed lookup that wrote to its output would show.
    CountedString value = "untouched";
    EXPECT_EQ(viewer::ReadIniValue(ini_, c.section, c.key, value), c.found) << c.what;
    EXPECT_EQ(value.str(), c.found ? c.value : "untouched") << c.what;
    // Lookups that stop early, at a match or at the next header, must close the file too.
    EXPECT_EQ(OpenHandles(), 0) << c.what;
  }
}

TEST_F(SettingsFileTest, MissingFileIsNotFound) {
  CountedString value = "untouched";
  // No file was written, so the open finds nothing; unlike the directory case below, this returns
  // false and the program goes on.
  EXPECT_FALSE(viewer::ReadIniValue(ini_, "Colors", "Background", value));
  EXPECT_EQ(value.str(), "untouched");
}

TEST_F(SettingsFileTest, ADirectoryOfThatNameIsARuntimeFailure) {
  // The name now exists but cannot be opened as a file, which gives code 5, shown with three
  // digits in the message.
  std::filesystem::create_directory(ini_.str());
  CountedString value;
  EXPECT_TRUE(
      testing_support::EndsWith([&] { viewer::ReadIniValue(ini_, "Colors", "Background", value); },
                                5, "Runtime error 005 at open of " + ini_.str() + "."));
}

TEST(SettingsFileReadFailure, IsARuntimeFailureAndClosesTheFile) {
  // The first read fails; or the second, which comes when a line ends right at the end of
  // the first 4096 bytes and the scan looks for more.
  std::string first_block = "[Colors]\r\n" + std::string(4096 - 12, 'x') + "\r\n";
  struct Case {
    std::string contents;
    int skip;
  };
  for (const Case& c :
       {Case{"[Colors]\r\nBackground=3\r\n", 0}, Case{first_block + "Background=3\r\n", 1}}) {
    // A new fake for each case, so neither the fault nor an open handle carries over to the next.
    testing_support::FakeFileService files;
    testing_support::ScopedProgram services({.files = &files});
    files.AddFile("orvane.ini", std::vector<std::uint8_t>(c.contents.begin(), c.contents.end()));
    testing_support::FileFault fault;
    fault.op = testing_support::FileOp::Read;
    fault.code = 30;
    // The number of reads let through before the fault strikes: 0 fails the first, 1 the second.
    fault.skip = c.skip;
    files.Inject(fault);
    CountedString value;
    EXPECT_TRUE(testing_support::EndsWith(
        [&] { viewer::ReadIniValue("orvane.ini", "Colors", "Background", value); }, 30,
        "Runtime error 030 at read of orvane.ini."))
        << "skip " << c.skip;
    // The failure cuts the lookup short, yet the handle must already be closed.
    EXPECT_EQ(files.OpenHandleCount(), 0);
  }
}

TEST_F(SettingsFileTest, HugeFileIsScannedToItsEnd) {
  std::string contents;
  // Makes almost 1.5 million bytes of lines ahead of the wanted section, so a lookup that limited
  // its line count or offset to 16 bits would miss the key.
  for (int i = 0; i < 100000; ++i) contents += "Filler" + std::to_string(i) + "=x\r\n";
  WriteIni(contents + "[General]\r\nRefresh=30\r\n");
  CountedString value;
  EXPECT_TRUE(viewer::ReadIniValue(ini_, "General", "Refresh", value));
  EXPECT_EQ(value.str(), "30");
}

TEST(ConvertNumber, FollowsTheNumberSyntaxAndGivesZeroForAnythingElse) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // Blanks may come only before the sign, then an optional $ for hexadecimal, then digits up to
  // the end of the text. Hexadecimal fills 32 bits, so $FFFFFFFF is -1, and leading zeros do not
  // count towards that limit. Decimals must fit a signed 32-bit number: 2147483648 is one too many
  // and gives 0. Callers cannot tell bad text from a real zero.
  const Case cases[] = {
      {"3", 3},
      {"0009", 9},
      {"   3", 3},
      {"  -12", -12},
      {"+7", 7},
      {"-5", -5},
      {"-0", 0},
      {"$0E", 14},
      {"$0e", 14},
      {"-$10", -16},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"$000000001", 1},
      {"$100000000", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {" ", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"-$", 0},
      {"3 ", 0},
      {"- 5", 0},
      {"$ 5", 0},
      {"--5", 0},
      {"1A", 0},
      {"0X10", 0},
      {"$G", 0},
      {"\t3", 0},
      {"3.0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(viewer::ConvertNumber(c.text), c.expected) << c.text;
}

TEST_F(SettingsFileTest, DisplaySettingsTakeTheNearestValueTheirFieldHolds) {
  struct Case {
    const char* what;
    std::string contents;
    int background, lines, text, refresh;
  };
  // An absent key keeps the field, but a present key with a broken value sets it to 0. Numbers are
  // converted first and then limited, to 0 to 255 for the colours and -32768 to 32767 for Refresh.
  // So 256 becomes 255, while $FFFFFFFF, already -1 after conversion, becomes 0.
  const Case cases[] = {
      {"no file keys: the fields stay", "[Files]\r\nStatFile=X\r\n", 5, 6, 7, 8},
      {"values", "[Colors]\r\nBackground=$0E\r\nLines=2\r\nText=30\r\n[General]\r\nRefresh=-5\r\n",
       14, 2, 30, -5},
      {"broken values give 0",
       "[Colors]\r\nBackground=\r\nLines=abc\r\n[General]\r\nRefresh=1 \r\n", 0, 0, 7, 0},
      {"beyond the fields",
       "[Colors]\r\nBackground=256\r\nLines=-1\r\nText=$FFFFFFFF\r\n"
       "[General]\r\nRefresh=100000\r\n",
       255, 0, 0, 32767},
      {"beyond below", "[General]\r\nRefresh=-100000\r\n", 5, 6, 7, -32768},
      {"field edges", "[Colors]\r\nText=255\r\n[General]\r\nRefresh=32767\r\n", 5, 6, 255, 32767},
  };
  for (const Case& c : cases) {
    viewer::ViewerSettings& settings = viewer::Settings();
    // Settings are shared between cases, so they are reset each time. Four different values show
    // which field was kept or mixed up with another.
    settings.Background = 5, settings.Lines = 6, settings.Text = 7, settings.Refresh = 8;
    WriteIni(c.contents);
    viewer::ReadDisplaySettings(ini_);
    EXPECT_EQ(settings.Background, c.background) << c.what;
    EXPECT_EQ(settings.Lines, c.lines) << c.what;
    EXPECT_EQ(settings.Text, c.text) << c.what;
    EXPECT_EQ(settings.Refresh, c.refresh) << c.what;
  }
}

TEST_F(SettingsFileTest, PathSettingsReplaceTheWholePath) {
  viewer::ViewerSettings& settings = viewer::Settings();
  settings.StatFile = "C:\\BBS\\STATLOG.SL2";
  settings.NodeFile = "C:\\BBS\\NODES.SL2";
  settings.CallFile = "C:\\BBS\\LOG.SL2";
  // StatFile under [Colors] must be ignored. In [Files] its value keeps the leading blank and is
  // upper-cased, the absent NodeFile keeps its old path, and the empty CallFile replaces its path
  // with nothing.
  WriteIni(
      "[Colors]\r\nStatFile=wrong\r\n[Files]\r\nstatfile= d:\\stats\\statlog.sl2\r\n"
      "CallFile=\r\n");
  viewer::ReadPathSettings(ini_);
  EXPECT_EQ(settings.StatFile.str(), " D:\\STATS\\STATLOG.SL2");
  EXPECT_EQ(settings.NodeFile.str(), "C:\\BBS\\NODES.SL2");
  EXPECT_EQ(settings.CallFile.str(), "");
  // The display lookups never touch the paths, nor the path lookups the colours.
  EXPECT_EQ(settings.Background, 1);
}

}  // namespace
