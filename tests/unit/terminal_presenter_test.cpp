#include "platform/posix/terminal_presenter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/support/scoped_locale.h"

namespace {

using platform::posix::StyleForAttribute;
using platform::posix::TerminalStyle;

TEST(TerminalPresenter, PcAttributesBecomeTerminalColours) {
  struct Case {
    int attribute, colours;
    TerminalStyle style;
  };
  for (Case c : {
           // PC order: 1 blue, 4 red, 6 brown, 3 cyan; ANSI: 4 blue, 1 red, 3 yellow, 6 cyan.
           Case{0x1F, 16, {15, 4, false, false, false}},
           {0x4E, 16, {11, 1, false, false, false}},
           {0x06, 16, {3, 0, false, false, false}},
           {0x63, 16, {6, 3, false, false, false}},
           {0x07, 16, {7, 0, false, false, false}},
           {0x70, 16, {0, 7, false, false, false}},
           {0x8E, 16, {11, 0, false, true, false}},
           {0x19, 16, {12, 4, false, false, false}},
           // eight colours: bright foregrounds are bold
           {0x1F, 8, {7, 4, true, false, false}},
           {0x1E, 8, {3, 4, true, false, false}},
           {0x17, 8, {7, 4, false, false, false}},
           // no colours at all
           {0x70, 0, {7, 0, false, false, true}},
           {0x0F, 0, {7, 0, true, false, false}},
           {0x9F, 0, {7, 0, true, true, false}},
       }) {
    TerminalStyle style = StyleForAttribute(static_cast<std::uint8_t>(c.attribute), c.colours);
    EXPECT_EQ(style.foreground, c.style.foreground) << c.attribute << " " << c.colours;
    EXPECT_EQ(style.background, c.style.background) << c.attribute << " " << c.colours;
    EXPECT_EQ(style.bold, c.style.bold) << c.attribute << " " << c.colours;
    EXPECT_EQ(style.blink, c.style.blink) << c.attribute << " " << c.colours;
    EXPECT_EQ(style.reverse, c.style.reverse) << c.attribute << " " << c.colours;
  }
}

TEST(TerminalPresenter, ThePromptGoesBelowTheLastRowInUse) {
  platform::Console console;
  EXPECT_EQ(platform::posix::RowsInUse(console), 0);
  console.GotoXY(80, 5);
  console.Write('\xFF');  // a no-break space is as blank as a blank
  EXPECT_EQ(platform::posix::RowsInUse(console), 0);
  console.Write('x');  // wrapped to row 6
  EXPECT_EQ(platform::posix::RowsInUse(console), 6);
  console.Window(1, 1, 80, 23);
  console.TextBackground(1);
  console.ClrScr();  // blanks on blue count: the frame's area stays above the prompt
  EXPECT_EQ(platform::posix::RowsInUse(console), 23);
}

TEST(TerminalPresenter, ScreenTextIsTheRowsInUseWithoutTrailingBlanks) {
  platform::Console console;
  EXPECT_EQ(platform::posix::ScreenText(console, true), "");
  console.GotoXY(3, 1);
  console.Write(std::string_view("A\x1B \x00\xFF ", 6));  // blanks of every kind at the end
  console.GotoXY(1, 3);
  console.Write("\xC9\xCD");
  EXPECT_EQ(platform::posix::ScreenText(console, true), "  A←\n\n╔═\n");
  console.GotoXY(1, 5);
  console.TextBackground(1);
  console.Write(' ');  // a blank on a colour ends no row early, but has no text
  EXPECT_EQ(platform::posix::ScreenText(console, true), "  A←\n\n╔═\n\n\n");
}

TEST(TerminalPresenter, LineModeTextHasNoControlCodes) {
  std::string text("Error\x01\x1B\x07\xC9\x82", 10);
  EXPECT_EQ(platform::posix::LineModeText(text, true), "Error☺←•╔é");
  testing_support::ScopedLocale plain("C");
  EXPECT_EQ(platform::posix::LineModeText(text, false), "Erroro<*+e");
}

}  // namespace
