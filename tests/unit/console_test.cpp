#include "platform/console.h"

#include <gtest/gtest.h>

#include "tests/support/fake_terminal.h"

namespace {

using platform::Console;

TEST(Console, ColoursFollowThePcRules) {
  Console console;
  console.TextBackground(9);  // backgrounds are taken mod 8
  console.TextColor(30);      // 16 and above blink, mod 16
  EXPECT_EQ(console.TextAttr(), 0x80 | 0x10 | 14);
  console.TextColor(15);  // foreground keeps the background
  EXPECT_EQ(console.TextAttr(), 0x10 | 15);
  console.TextBackground(4);  // background keeps the foreground
  EXPECT_EQ(console.TextAttr(), 0x40 | 15);
}

TEST(Console, WindowClearsAndPositionsRelativeToItself) {
  Console console;
  console.Window(1, 1, 80, 23);
  console.TextBackground(1);
  console.ClrScr();
  EXPECT_EQ(console.At(80, 23).attribute, 0x17);
  EXPECT_EQ(console.At(1, 24).attribute, 0x07);  // outside the window: untouched
  console.Window(11, 5, 20, 6);
  console.GotoXY(2, 2);
  EXPECT_EQ(console.CursorColumn(), 12);
  EXPECT_EQ(console.CursorRow(), 6);
  console.GotoXY(11, 1);  // outside the window: ignored
  EXPECT_EQ(console.CursorColumn(), 12);
  console.Window(0, 1, 80, 25);  // invalid window: ignored
  EXPECT_EQ(console.WhereX(), 2);
}

TEST(Console, WritingWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  Console console;
  console.Window(1, 1, 80, 24);
  console.GotoXY(79, 23);
  console.Write("ab");  // the last column of row 23 moves the cursor to row 24, no scroll
  EXPECT_EQ(console.At(79, 23).character, 'a');
  EXPECT_EQ(console.At(80, 23).character, 'b');
  EXPECT_EQ(console.CursorRow(), 24);
  EXPECT_EQ(console.CursorColumn(), 1);
  console.GotoXY(80, 24);
  console.Write("cd");  // past the window's last cell: rows 1 to 24 scroll up one
  EXPECT_EQ(console.At(80, 23).character, 'c');
  EXPECT_EQ(console.At(79, 22).character, 'a');
  EXPECT_EQ(console.At(1, 24).character, 'd');
  EXPECT_EQ(console.At(1, 25).character, ' ');  // below the window: untouched
}

TEST(Console, EveryByteIsAGlyph) {
  Console console;
  console.Write(std::string("\x1b[2J\r\n\a\x00\x7f", 9));
  EXPECT_EQ(console.CursorColumn(), 10);
  EXPECT_EQ(console.At(1, 1).character, 0x1b);
  EXPECT_EQ(console.At(7, 1).character, 0x07);
}

TEST(Console, LineModeUntilTheFirstClearing) {
  Console console;
  testing_support::RecordingPresenter presenter;
  console.SetPresenter(&presenter);
  console.WriteLn();
  console.WriteLn("Usage");
  EXPECT_EQ(presenter.line_output, "\nUsage\n");
  console.Present();
  EXPECT_EQ(presenter.presents, 0);
  console.ClrScr();
  EXPECT_TRUE(presenter.full_screen);
  console.Write("x");
  EXPECT_EQ(presenter.line_output, "\nUsage\n");
  console.Present();
  console.Present();  // nothing changed since: nothing to present
  EXPECT_EQ(presenter.presents, 1);
  console.GotoXY(1, 1);
  console.Write("x");  // redrawn as it was: the same frame is not presented again
  console.Present();
  EXPECT_EQ(presenter.presents, 1);
  console.Write("y");
  console.Present();
  EXPECT_EQ(presenter.presents, 2);
}

}  // namespace
