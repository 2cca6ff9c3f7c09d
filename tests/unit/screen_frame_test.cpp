/*
 * Checks what the viewer puts on the 80-column text console: small text formatters, the packed
 * date and time, the file lookup, the framed screen, and the error that ends the program when a
 * file is missing. The formatters need no setup, while the clock and file tests first install a
 * fake through ScopedProgram. The drawing tests call the viewer and then read the shared console
 * cell by cell, so their results depend on the current settings and on what was drawn before.
 */
#include "viewer/screen_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/program.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_files.h"
#include "tests/support/program_end.h"
#include "tests/support/scoped_program.h"
#include "viewer/viewer_settings.h"

namespace {

using bbslib::PackedDate;
using bbslib::PackedTime;
using platform::CountedString;
using platform::TheConsole;

// Columns and rows count from 1, column first, so (1, 1) is the top left corner. RowText strings
// count from 0, so offset 24 there is column 25.
std::uint8_t Glyph(int column, int row) { return TheConsole().At(column, row).character; }
std::uint8_t Attribute(int column, int row) { return TheConsole().At(column, row).attribute; }

TEST(Formatters, TurnNumbersDatesAndTimesIntoTheScreensTexts) {
  struct Case {
    CountedString result;
    const char* expected;
  };
  // Dates go in as year, month, day and come out month first, unpadded. Hours 0 and 12 both show
  // as 12 and later ones lose 12, so 13 gives 1 and even 24 gives 12 pm. Minutes are filled up to
  // two digits, and three-digit ones stay whole.
  const Case cases[] = {
      {viewer::FormatNumber(0), "0"},
      {viewer::FormatNumber(-12), "-12"},
      {viewer::FormatNumber(2147483647), "2147483647"},
      {viewer::FormatNumber(-2147483647 - 1), "-2147483648"},
      {viewer::FormatDate({95, 3, 7}), "3-7-95"},
      {viewer::FormatDate({5, 12, 31}), "12-31-5"},
      {viewer::FormatDate({0, 1, 1}), "1-1-0"},
      {viewer::FormatDate({255, 255, 255}), "255-255-255"},  // bad bytes shown as they are
      {viewer::FormatTime({0, 5}), "12:05 am"},
      {viewer::FormatTime({9, 30}), "9:30 am"},
      {viewer::FormatTime({11, 59}), "11:59 am"},
      {viewer::FormatTime({12, 0}), "12:00 pm"},
      {viewer::FormatTime({12, 45}), "12:45 pm"},
      {viewer::FormatTime({13, 7}), "1:07 pm"},
      {viewer::FormatTime({23, 59}), "11:59 pm"},
      {viewer::FormatTime({24, 255}), "12:255 pm"},  // bad bytes: still digits
      {viewer::FormatTime({15, 100}), "3:100 pm"},   // the first minute with three
      {viewer::PadLeft("abc", 9), "      abc"},
      {viewer::PadLeft("twelve chars", 9), "twelve chars"},
      {viewer::PadLeft("abc", 0), "abc"},
      {viewer::PadLeft("abc", -5), "abc"},
      {viewer::PadLeft("", 2), "  "},
      {viewer::UpperCase("abz AZ 09 ;[]={}"), "ABZ AZ 09 ;[]={}"},
      {viewer::UpperCase("\x81\x82\xE9\xFF`{"), "\x81\x82\xE9\xFF`{"},  // only a-z change
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.str(), c.expected);
  EXPECT_EQ(viewer::PadLeft("x", 300).size(), 255u);  // the width is capped at the capacity
}

TEST(Formatters, PackTheClockYearModHundredAndDropSeconds) {
  // Declared before the services that hold its address, so it is destroyed after them.
  testing_support::FakeClock clock;
  testing_support::ScopedProgram services({.clock = &clock});
  struct Case {
    int year;
    PackedDate expected;
  };
  for (Case c : {Case{1995, {95, 3, 7}}, Case{2005, {5, 3, 7}}, Case{2000, {0, 3, 7}}}) {
    clock.SetDate(c.year, 3, 7);
    EXPECT_EQ(bbslib::TodayPacked(), c.expected) << c.year;
  }
  // At 59 seconds a rounded time would be 13:08; the expected 7 shows that seconds are cut off.
  clock.SetTimeOfDay(13, 7, 59, 99);
  EXPECT_EQ(bbslib::NowPacked(), (PackedTime{13, 7}));
  clock.SetTimeOfDay(0, 0, 0);
  EXPECT_EQ(bbslib::NowPacked(), (PackedTime{0, 0}));
}

TEST(FileExistsTest, FindsEveryKindOfEntry) {
  testing_support::FakeFileService files;
  testing_support::ScopedProgram services({.files = &files});
  files.AddFile("DATA\\PLAIN.SL2", 1);
  files.AddFile("DATA\\HIDDEN.SL2", std::vector<std::uint8_t>{1},
                platform::dos::kHidden | platform::dos::kSystem);
  files.AddFile("DATA\\STATLOG.SL2", std::vector<std::uint8_t>{}, platform::dos::kDirectory);
  EXPECT_TRUE(viewer::FileExists("DATA\\PLAIN.SL2"));
  EXPECT_TRUE(viewer::FileExists("DATA\\HIDDEN.SL2"));
  EXPECT_TRUE(viewer::FileExists("DATA\\STATLOG.SL2"));
  EXPECT_FALSE(viewer::FileExists("DATA\\MISSING.SL2"));
  // 63 is the six low bits together, 1+2+4+8+16+32, which takes in the DOS attribute bits for
  // hidden (2), system (4) and directory (16).
  for (const testing_support::FileCall& call : files.calls()) EXPECT_EQ(call.detail, 63);
}

// GoogleTest builds a new fixture for each test, and with it a new ScopedProgram. The tests change
// settings and console without putting them back, so they count on that fresh start.
class ScreenFrameTest : public ::testing::Test {
 protected:
  ScreenFrameTest() : services_({}) {}
  testing_support::ScopedProgram services_;
};

TEST_F(ScreenFrameTest, DrawsTheFrameRulesTitleAndSubtitle) {
  viewer::DrawScreenFrame(" Main Screen ", {3, 8, 13, 18});
  const platform::Console& console = TheConsole();
  // Corners, edges, and rules whose joints replace the sides.
  EXPECT_EQ(Glyph(1, 1), 201);
  EXPECT_EQ(Glyph(2, 1), 205);
  EXPECT_EQ(Glyph(79, 1), 205);
  EXPECT_EQ(Glyph(80, 1), 187);
  EXPECT_EQ(Glyph(1, 23), 200);
  EXPECT_EQ(Glyph(40, 23), 205);
  EXPECT_EQ(Glyph(80, 23), 188);
  for (int row : {2, 4, 7, 9, 12, 14, 17, 19, 22}) {
    EXPECT_EQ(Glyph(1, row), 186) << row;
    EXPECT_EQ(Glyph(80, row), 186) << row;
    // Row 2 holds the title, which covers column 40.
    if (row != 2) {
      EXPECT_EQ(Glyph(40, row), ' ') << row;
    }
  }
  for (int row : {3, 8, 13, 18}) {
    EXPECT_EQ(Glyph(1, row), 199) << row;
    EXPECT_EQ(Glyph(2, row), 196) << row;
    EXPECT_EQ(Glyph(79, row), 196) << row;
    EXPECT_EQ(Glyph(80, row), 182) << row;
  }
  // The positions fit a start at column 40 less half the length, rounded down: the 31-character
  // title starts at 40 - 15 = 25, the 13-character subtitle at 40 - 6 = 34. The subtitle ends at
  // column 46, so 33 and 47 still show the rule.
  EXPECT_EQ(console.RowText(2).substr(24, 31), viewer::kTitle);
  EXPECT_EQ(console.RowText(3).substr(33, 13), " Main Screen ");
  EXPECT_EQ(Glyph(33, 3), 196);
  EXPECT_EQ(Glyph(47, 3), 196);
  // Rows 1 to 23 in white on blue, row 24 black.
  EXPECT_EQ(Attribute(1, 1), 0x1F);
  EXPECT_EQ(Attribute(50, 12), 0x1F);
  EXPECT_EQ(Attribute(25, 2), 0x1F);
  EXPECT_EQ(Attribute(40, 24) & 0x70, 0);
  // Left with the window at rows 1 to 24 and the colours at Text on Background.
  EXPECT_EQ(console.TextAttr(), 0x1F);
  // This accepted move gives the cursor a known place, so finding 24 afterwards proves both that
  // row 24 is inside the window and that the next move did nothing.
  platform::TheConsole().GotoXY(1, 24);
  platform::TheConsole().GotoXY(1, 25);  // outside the window: ignored
  EXPECT_EQ(console.CursorRow(), 24);
}

TEST_F(ScreenFrameTest, CentresEachSubtitleOnTheRule) {
  viewer::DrawScreenFrame(" Call Log ", {3});
  // Ten characters start at 40 - 5 = 35 and end at 44, so the rule shows again at 34 and 45.
  EXPECT_EQ(TheConsole().RowText(3).substr(34, 10), " Call Log ");
  EXPECT_EQ(Glyph(34, 3), 196);
  EXPECT_EQ(Glyph(45, 3), 196);
  EXPECT_EQ(Glyph(1, 8), 186);  // no other rule
  viewer::DrawScreenFrame(" Node Status ", {3});
  EXPECT_EQ(TheConsole().RowText(3).substr(33, 13), " Node Status ");
  EXPECT_EQ(TheConsole().RowText(3).find("Call"), std::string::npos);
}

TEST_F(ScreenFrameTest, ClearsRow25OnlyAtTheFirstDrawing) {
  platform::Console& console = TheConsole();
  console.GotoXY(1, 25);
  // The red background lets the test see that row 25 loses its old colour as well as its text.
  console.TextBackground(4);
  console.Write("left from before");
  viewer::DrawScreenFrame(" Main Screen ", {3});
  EXPECT_EQ(console.RowText(25), std::string(80, ' '));
  EXPECT_EQ(Attribute(1, 25) & 0x70, 0);

  // The first drawing left the window at rows 1 to 24, so it must be widened to reach row 25, then
  // narrowed again before the second drawing.
  console.Window(1, 1, 80, 25);
  console.GotoXY(1, 25);
  console.Write("row 25");
  console.Window(1, 1, 80, 24);
  viewer::DrawScreenFrame(" Main Screen ", {3});
  EXPECT_EQ(console.RowText(25).substr(0, 6), "row 25");
  EXPECT_EQ(Glyph(1, 1), 201);
}

TEST_F(ScreenFrameTest, AppliesThePcColourRules) {
  viewer::Settings().Background = 9;  // backgrounds are mod 8: the same blue as 1
  viewer::Settings().Lines = 12;
  viewer::Settings().Text = 30;  // yellow, blinking
  viewer::DrawScreenFrame(" Node Status ", {3});
  EXPECT_EQ(Attribute(1, 1), 0x1C);
  // An empty cell inside the frame carries the Lines colour, not Text.
  EXPECT_EQ(Attribute(30, 10), 0x1C);
  EXPECT_EQ(Attribute(2, 3), 0x1C);
  // Text 30 is 16 + 14: the 16 turns into the blink bit 0x80 and 14 stays as the foreground.
  EXPECT_EQ(Attribute(25, 2), 0x80 | 0x10 | 14);
  EXPECT_EQ(Attribute(34, 3), 0x80 | 0x10 | 14);
  EXPECT_EQ(TheConsole().TextAttr(), 0x80 | 0x10 | 14);
}

TEST_F(ScreenFrameTest, MissingFileClearsTheScreenAndEndsWithCodeZero) {
  viewer::Settings().Text = 14;
  viewer::DrawScreenFrame(" Main Screen ", {3});
  // The expected end text is empty because the message goes to the console, which is read below.
  ASSERT_TRUE(
      testing_support::EndsWith([] { viewer::ReportMissingFile("C:\\BBS\\STATLOG.SL2"); }, 0, ""));
  const platform::Console& console = TheConsole();
  std::string message = "Error: File C:\\BBS\\STATLOG.SL2 does not exists!";
  EXPECT_EQ(console.RowText(1), message + std::string(80 - message.size(), ' '));
  EXPECT_EQ(Attribute(1, 1), 0x0E);  // Text on black
  for (int row = 2; row <= 24; ++row) EXPECT_EQ(console.RowText(row), std::string(80, ' '));
  EXPECT_EQ(Attribute(80, 23), 0x0E);
  // The cursor at the start of row 2 shows that the message ends its line.
  EXPECT_EQ(console.CursorRow(), 2);
  EXPECT_EQ(console.CursorColumn(), 1);
}

}  // namespace
