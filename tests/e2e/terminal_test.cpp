// The terminal layer end to end: a small program on the platform console runs in a
// pseudo-terminal, and the emulated screen is read back cell by cell.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/program.h"
#include "tests/e2e/terminal_harness.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_directory.h"

namespace {

using e2e::Terminal;
using e2e::TerminalOptions;
using namespace std::chrono_literals;

const std::string kDemo = std::string(ORVANE_HELPERS_DIR) + "/console_demo";

// Column and row of a code page 437 byte in the demo's glyph table.
int GlyphColumn(int code) { return 9 + code % 64; }
int GlyphRow(int code) { return 5 + code / 64; }

void WaitForFrame(Terminal& terminal) {
  ASSERT_TRUE(terminal.WaitUntil([&] {
    return terminal.RowText(23).find("Press SPACE to quit") != std::string::npos &&
           terminal.At(80, 23).character == U'\u255D';
  })) << terminal.ScreenText();
}

TEST(Terminal, FrameAndGlyphsAppearCellByCell) {
  Terminal terminal(kDemo, {});
  WaitForFrame(terminal);
  struct Expected {
    int column, row;
    char32_t character;
  };
  for (Expected cell : {Expected{1, 1, U'╔'},
                        {2, 1, U'═'},
                        {80, 1, U'╗'},
                        {1, 2, U'║'},
                        {80, 2, U'║'},
                        {1, 3, U'╟'},
                        {40, 3, U'─'},
                        {80, 3, U'╢'},
                        {1, 23, U'╚'},
                        {80, 23, U'╝'}}) {
    EXPECT_EQ(terminal.At(cell.column, cell.row).character, cell.character)
        << cell.column << "," << cell.row;
  }
  // Bytes that are control codes elsewhere are glyphs here, the ESC byte included.
  struct Glyph {
    int code;
    char32_t character;
  };
  for (Glyph glyph : {Glyph{0x00, U' '},
                      {0x01, U'☺'},
                      {0x07, U'•'},
                      {0x08, U'◘'},
                      {0x0A, U'◙'},
                      {0x0D, U'♪'},
                      {0x1B, U'←'},
                      {0x7F, U'⌂'},
                      {0x80, U'Ç'},
                      {0x9B, U'¢'},
                      {0xB0, U'░'},
                      {0xC9, U'╔'},
                      {0xDB, U'█'},
                      {0xE1, U'ß'},
                      {0xFE, U'■'},
                      {0xFF, U'\u00A0'},
                      {'A', U'A'}}) {
    EXPECT_EQ(terminal.At(GlyphColumn(glyph.code), GlyphRow(glyph.code)).character, glyph.character)
        << "code " << glyph.code;
  }
  // Each glyph takes one cell: the row ends where 64 cells end.
  for (int row = 5; row <= 8; ++row) EXPECT_EQ(terminal.At(73, row).character, U' ') << row;
  EXPECT_EQ(terminal.Bells(), 0);
  EXPECT_FALSE(terminal.AlternateScreenUsed());
}

// Every PC colour on every background, on terminals of 256, 8 and 8 colours with 64 pairs.
class TerminalColours : public ::testing::TestWithParam<const char*> {};

TEST_P(TerminalColours, PcColoursMapToTerminalColours) {
  TerminalOptions options;
  options.term = GetParam();
  Terminal terminal(kDemo, {}, options);
  WaitForFrame(terminal);
  // With only 64 colour pairs, light grey (and white, in bold) on black is the terminal's own
  // default colours.
  bool pairs_for_all = std::string_view(GetParam()) == "xterm-256color";
  for (int background = 0; background < 8; ++background)
    for (int foreground = 0; foreground < 16; ++foreground) {
      e2e::ScreenCell cell = terminal.At(9 + foreground * 4, 10 + background);
      if (!pairs_for_all && background == 0 && (foreground & 7) == 7) {
        EXPECT_EQ(cell.foreground, -1);
        EXPECT_EQ(cell.background, -1);
        EXPECT_EQ(cell.bold, foreground == 15);
        continue;
      }
      EXPECT_EQ(cell.PcForeground(), foreground) << "on " << background << ": " << cell.foreground;
      EXPECT_EQ(cell.PcBackground(), background) << "under " << foreground;
      EXPECT_FALSE(cell.blink);
    }
  e2e::ScreenCell frame = terminal.At(1, 1);
  EXPECT_EQ(frame.PcForeground(), 15);
  EXPECT_EQ(frame.PcBackground(), 1);
  e2e::ScreenCell below = terminal.At(40, 24);  // the row under the frame is black
  if (pairs_for_all) {
    EXPECT_EQ(below.PcBackground(), 0);
  } else {
    EXPECT_EQ(below.background, -1);
  }
  e2e::ScreenCell blinking = terminal.At(9, 18);
  EXPECT_TRUE(blinking.blink);
  EXPECT_EQ(blinking.PcForeground(), 14);
  EXPECT_EQ(terminal.At(9, 18).character, U'B');
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalColours,
                         ::testing::Values("xterm-256color", "xterm", "linux"));

TEST(Terminal, SixteenColourTerminalsUseBrightColoursNotBold) {
  Terminal terminal(kDemo, {});
  WaitForFrame(terminal);
  e2e::ScreenCell white = terminal.At(1, 1);
  EXPECT_EQ(white.foreground, 15);
  EXPECT_FALSE(white.bold);
  EXPECT_EQ(white.background, 4);  // PC blue is ANSI 4
}

TEST(Terminal, KeysArriveAsPcKeyCodes) {
  Terminal terminal(kDemo, {});
  WaitForFrame(terminal);
  struct Case {
    const char* what;
    std::function<void()> press;
    const char* codes;
  };
  const Case cases[] = {
      {"F1 as xterm sends it", [&] { terminal.SendFunctionKey(1); }, "0 59"},
      {"F2", [&] { terminal.SendFunctionKey(2); }, "0 60"},
      {"F3", [&] { terminal.SendFunctionKey(3); }, "0 61"},
      {"F5", [&] { terminal.SendFunctionKey(5); }, "0 63"},
      {"F10", [&] { terminal.SendFunctionKey(10); }, "0 68"},
      {"F1 as rxvt and PuTTY send it", [&] { terminal.Send("\x1b[11~"); }, "0 59"},
      {"F4 as rxvt and PuTTY send it", [&] { terminal.Send("\x1b[14~"); }, "0 62"},
      {"F1 as the Linux console sends it", [&] { terminal.Send("\x1b[[A"); }, "0 59"},
      {"F5 as the Linux console sends it", [&] { terminal.Send("\x1b[[E"); }, "0 63"},
      {"Up", [&] { terminal.SendUp(); }, "0 72"},
      {"Alt+X", [&] { terminal.SendAlt('x'); }, "0 45"},
      {"Escape alone", [&] { terminal.SendEscape(); }, "27"},
      {"a letter", [&] { terminal.Send("a"); }, "97"},
      {"the semicolon, not F1", [&] { terminal.Send(";"); }, "59"},
      {"Enter", [&] { terminal.Send("\r"); }, "13"},
      {"Backspace", [&] { terminal.Send("\x7f"); }, "8"},
      {"an accented letter", [&] { terminal.Send("\xc3\xa9"); }, "130"},
  };
  int count = 0;
  for (const Case& key : cases) {
    key.press();
    std::string expected = std::string("Key: ") + key.codes + "  #" + std::to_string(++count);
    EXPECT_TRUE(terminal.WaitForText(20, expected)) << key.what << "\n" << terminal.ScreenText();
  }
}

// A byte that is no character of the locale (line noise, a Latin-1 terminal, 8-bit Meta) in the
// same burst as keys: at most one key of its own, and every key after it acted on at once.
TEST(Terminal, KeysAfterAStrayByteAreActedOnAtOnce) {
  struct Burst {
    const char* what;
    std::string bytes;
    const char* last_key;  // the key the screen shows last; none: the burst ends the demo
    int most_keys;         // keys counted at most, strays included
  };
  const Burst bursts[] = {
      {"F3, 0xFF, Space", "\x1bOR\xff ", nullptr, 2},
      {"0xFF, Space", "\xff ", nullptr, 1},
      {"a, 0xFF, Space", "a\xff ", nullptr, 2},
      {"0xFF, F3", "\xff\x1bOR", "0 61", 2},
      {"0xE2, Space, Space, Space", "\xe2   ", nullptr, 1},
      {"0xE2, F2", "\xe2\x1bOQ", "0 60", 2},
  };
  for (const Burst& burst : bursts) {
    SCOPED_TRACE(burst.what);
    Terminal terminal(kDemo, {"--exit", "7"});
    WaitForFrame(terminal);
    terminal.Send(burst.bytes);
    if (burst.last_key == nullptr) {
      e2e::ExitStatus status = terminal.WaitForExit(2s);
      EXPECT_TRUE(status.exited) << terminal.ScreenText();
      EXPECT_EQ(status.code, 7);
    } else {
      EXPECT_TRUE(terminal.WaitUntil(
          [&] {
            return terminal.RowText(20).find(std::string("Key: ") + burst.last_key + "  #") !=
                   std::string::npos;
          },
          2s))
          << terminal.ScreenText();
    }
    std::string row = terminal.RowText(20);
    std::size_t count_at = row.find('#');
    EXPECT_NE(count_at, std::string::npos) << row;
    if (count_at != std::string::npos) {
      EXPECT_LE(std::stoi(row.substr(count_at + 1)), burst.most_keys) << row;
    }
  }
}

TEST(Terminal, OnAShortTerminalTheLastRowStaysAndThePromptComesBelowIt) {
  TerminalOptions options;
  options.rows = 23;  // the frame's bottom edge is the terminal's last row
  Terminal terminal(kDemo, {}, options);
  ASSERT_TRUE(terminal.WaitForText(23, "Press SPACE to quit")) << terminal.ScreenText();
  terminal.SendSpace();
  ASSERT_EQ(terminal.WaitForExit().code, 0);
  // One line scrolled away so that the prompt does not cover the bottom edge.
  EXPECT_NE(terminal.RowText(22).find("Press SPACE to quit"), std::string::npos)
      << terminal.ScreenText();
  EXPECT_EQ(terminal.At(1, 22).character, U'╚');
  EXPECT_EQ(terminal.At(1, 22).PcBackground(), 1);
  EXPECT_EQ(terminal.CursorRow(), 23);
  EXPECT_EQ(terminal.CursorColumn(), 1);
}

TEST(Terminal, SignalsEndInOrderWithTheTerminalRestored) {
  struct Case {
    int signal_number, exit_code;
  };
  for (Case signal : {Case{SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {SIGINT, 255}}) {
    Terminal terminal(kDemo, {});
    WaitForFrame(terminal);
    terminal.Signal(signal.signal_number);
    e2e::ExitStatus status = terminal.WaitForExit();
    ASSERT_TRUE(status.exited) << signal.signal_number;
    EXPECT_EQ(status.code, signal.exit_code);
    EXPECT_TRUE(terminal.CursorVisible());
    EXPECT_EQ(terminal.At(1, 1).character, U'╔');
    terminal.EmulatorInput("$");
    EXPECT_EQ(terminal.At(1, 24).background, -1) << signal.signal_number;
  }
}

TEST(Terminal, ATerminalThatGoesAwayEndsTheProgram) {
  Terminal terminal(kDemo, {"--refresh", "100"});
  WaitForFrame(terminal);
  terminal.HangUp();
  e2e::ExitStatus status = terminal.WaitForExit();
  ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
  EXPECT_EQ(status.code, 128 + SIGHUP);
}

TEST(Terminal, LineModeIsWhiteTextWithGlyphs) {
  Terminal terminal(kDemo, {"--line"});
  e2e::ExitStatus status = terminal.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(terminal.Bells(), 0);
  EXPECT_EQ(terminal.RowText(1).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(terminal.RowText(2).rfind("Usage:  CONSOLE_DEMO [--exit CODE]", 0), 0u);
  EXPECT_EQ(terminal.RowText(3).rfind("Glyphs: ☺╔═╗←•♪◙■ \u00A0|", 0), 0u) << terminal.RowText(3);
  EXPECT_EQ(terminal.At(1, 2).PcForeground(), 15);
  EXPECT_EQ(terminal.At(9, 3).PcForeground(), 15);
  EXPECT_EQ(terminal.CursorRow(), 4);
  // Only colours and their reset (with the choice of the ASCII set that xterm's reset has): no
  // cursor movement, no clearing, no alternate screen.
  const std::string& output = terminal.Output();
  for (std::size_t at = output.find('\x1b'); at != std::string::npos;
       at = output.find('\x1b', at + 1)) {
    if (output.compare(at, 3, "\x1b(B") == 0) continue;
    EXPECT_EQ(output.compare(at, 2, "\x1b["), 0) << output.substr(at + 1, 12);
    EXPECT_EQ(output.find_first_not_of("0123456789;", at + 2), output.find('m', at + 2))
        << "not a colour: " << output.substr(at + 1, 12);
  }
}

TEST(Terminal, LineModeToAFileIsTheSameText) {
  struct Case {
    const char* lang;
    const char* glyphs;
  };
  for (Case locale :
       {Case{"C.UTF-8", "Glyphs: ☺╔═╗←•♪◙■ \u00A0|\n"}, {"C", "Glyphs: o+=+<*d##  |\n"}}) {
    testing_support::TempTree scratch;
    TerminalOptions options;
    options.lang = locale.lang;
    options.stdout_path = scratch / "line";
    Terminal terminal(kDemo, {"--line"}, options);
    e2e::ExitStatus status = terminal.WaitForExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(testing_support::ReadText(options.stdout_path),
              std::string("\nUsage:  CONSOLE_DEMO [--exit CODE] [--refresh MS] [--line]\n") +
                  locale.glyphs)
        << locale.lang;
  }
}

TEST(Terminal, ScreensRefuseWhatIsNotAUsableTerminal) {
  struct Case {
    const char* what;
    std::function<void(TerminalOptions&)> set_up;
    bool without_controlling_terminal;
    const char* message;
    int code;
  };
  const Case cases[] = {
      {"no terminal for keys", [](TerminalOptions& o) { o.stdin_path = "/dev/null"; }, true,
       "console_demo: no terminal to read keys from: standard input is not one, and there is no "
       "controlling terminal",
       platform::exit_code::kNoTerminal},
      {"an unknown type", [](TerminalOptions& o) { o.term = "nosuch"; }, false,
       "console_demo: the terminal type \"nosuch\" is not known; set TERM to its type",
       platform::exit_code::kUnusableTerminal},
      {"a type with controls in it", [](TerminalOptions& o) { o.term = "x\x1b[2J\x07\x1b]0;t"; },
       false, "console_demo: the terminal type \"x←[2J•←]0;t\" is not known; set TERM to its type",
       platform::exit_code::kUnusableTerminal},
      {"a terminal without cursor addressing", [](TerminalOptions& o) { o.term = "dumb"; }, false,
       "console_demo: a terminal of type \"dumb\" cannot place the cursor",
       platform::exit_code::kUnusableTerminal},
  };
  for (const Case& c : cases) {
    TerminalOptions options;
    c.set_up(options);
    // setsid leaves the program in a session of its own, with no controlling terminal.
    Terminal terminal(c.without_controlling_terminal ? "/usr/bin/setsid" : kDemo,
                      c.without_controlling_terminal ? std::vector<std::string>{"-w", kDemo}
                                                     : std::vector<std::string>{},
                      options);
    e2e::ExitStatus status = terminal.WaitForExit();
    ASSERT_TRUE(status.exited) << c.what;
    EXPECT_EQ(status.code, c.code) << c.what;
    // One line (the terminal turns its line end into CR LF).
    EXPECT_EQ(terminal.Output(), std::string(c.message) + "\r\n") << c.what;
    EXPECT_EQ(terminal.Output().find('\x1b'), std::string::npos) << c.what;
    EXPECT_EQ(terminal.Bells(), 0) << c.what;
  }
}

TEST(Terminal, WithInputFromAFileKeysComeFromTheTerminal) {
  TerminalOptions options;
  options.stdin_path = "/dev/null";
  Terminal terminal(kDemo, {"--exit", "3"}, options);
  WaitForFrame(terminal);
  terminal.SendFunctionKey(2);
  EXPECT_TRUE(terminal.WaitForText(20, "Key: 0 60  #1")) << terminal.ScreenText();
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 3);
}

TEST(Terminal, OutputToAFileIsTheScreenAsText) {
  testing_support::TempTree scratch;
  TerminalOptions options;
  options.stdout_path = scratch / "screen";
  Terminal terminal(kDemo, {"--exit", "9"}, options);
  e2e::ExitStatus status = terminal.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << "no keys come, so the first wait ends the run";
  std::string text = testing_support::ReadText(options.stdout_path);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.rfind("╔══", 0), 0u) << text;
  EXPECT_NE(text.find("\n║" + std::string(32, ' ') + "Console demo" + std::string(34, ' ') + "║\n"),
            std::string::npos)
      << text;
  // Trailing blanks cut; the last line is the frame's bottom edge.
  EXPECT_EQ(text.find(" \n"), std::string::npos) << text;
  std::string last = "Press SPACE to quit ═════════════════════════════╝\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  EXPECT_EQ(terminal.Output(), "") << "nothing on the terminal";
}

TEST(Terminal, ASmallTerminalShowsWhatFitsAndAResizeRedraws) {
  TerminalOptions options;
  options.rows = 12;
  options.columns = 40;
  Terminal terminal(kDemo, {}, options);
  ASSERT_TRUE(terminal.WaitUntil([&] {
    return terminal.At(40, 12).character == U' ' && terminal.At(1, 12).character == U'║' &&
           terminal.At(9, 5).character == U' ' && terminal.At(10, 5).character == U'☺';
  })) << terminal.ScreenText();
  EXPECT_EQ(terminal.At(1, 1).character, U'╔');
  EXPECT_EQ(terminal.At(40, 1).character, U'═');
  terminal.Resize(25, 80);
  WaitForFrame(terminal);
  EXPECT_EQ(terminal.At(80, 1).character, U'╗');
  // The resize is drawn once; then the terminal is left alone until something changes (a
  // resize taken for another one would redraw it for ever).
  terminal.ReadFor(200ms);
  const std::size_t settled_at = terminal.BytesReceived();
  terminal.ReadFor(300ms);
  EXPECT_EQ(terminal.BytesReceived(), settled_at) << "still drawing after the resize";
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

// A window one column wide is left alone (curses reads out of its bounds in such a window) and
// drawn whole again once it is wider.
TEST(Terminal, AWindowOneColumnWideIsNotDrawnUntilItIsWider) {
  Terminal terminal(kDemo, {});
  WaitForFrame(terminal);
  terminal.ReadFor(100ms);
  const std::size_t narrow_at = terminal.BytesReceived();
  terminal.Resize(25, 1);
  terminal.ReadFor(200ms);
  terminal.Send("a");  // a change to show
  terminal.ReadFor(300ms);
  EXPECT_EQ(terminal.BytesReceived(), narrow_at) << terminal.Output().substr(narrow_at);
  terminal.Resize(25, 80);
  WaitForFrame(terminal);
  EXPECT_TRUE(terminal.WaitForText(20, "Key: 97  #1")) << terminal.ScreenText();
  terminal.Resize(25, 1);
  terminal.ReadFor(200ms);
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

// While the program is stopped, a shell writes on the terminal; when it goes on, curses' picture
// of the screen is no longer what the terminal shows, and only a whole drawing puts it right.
TEST(Terminal, AfterAStopTheWholeScreenIsDrawnAgain) {
  Terminal terminal(kDemo, {"--refresh", "100"});
  WaitForFrame(terminal);
  const std::string frame = terminal.ScreenText();
  terminal.Signal(SIGSTOP);
  terminal.EmulatorInput("\x1b[H\x1b[2J[1]+  Stopped                 console_demo\r\n$ fg\r\n");
  ASSERT_NE(terminal.ScreenText(), frame);
  terminal.Signal(SIGCONT);
  EXPECT_TRUE(
      terminal.WaitUntil([&] { return terminal.ScreenText() == frame; }, std::chrono::seconds(3)))
      << terminal.ScreenText();
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

TEST(Terminal, WithoutUtf8BoxesUseLineDrawingAndGlyphsStandIns) {
  TerminalOptions options;
  options.lang = "C";
  // libvterm 0.1.4 misplaces the cursor after repeating a line-drawing character (REP, which
  // xterm's description has), so this runs as the Linux console, the usual home of such locales.
  options.term = "linux";
  Terminal terminal(kDemo, {}, options);
  ASSERT_TRUE(terminal.WaitForText(23, "Press SPACE to quit")) << terminal.ScreenText();
  // The terminal's line-drawing set has single lines only.
  EXPECT_EQ(terminal.At(1, 1).character, U'┌');
  EXPECT_EQ(terminal.At(2, 1).character, U'─');
  EXPECT_EQ(terminal.At(1, 2).character, U'│');
  EXPECT_EQ(terminal.At(80, 23).character, U'┘');
  EXPECT_EQ(terminal.At(GlyphColumn(0x01), GlyphRow(0x01)).character, U'o');
  EXPECT_EQ(terminal.At(GlyphColumn(0x1B), GlyphRow(0x1B)).character, U'<');
  EXPECT_EQ(terminal.At(GlyphColumn(0x82), GlyphRow(0x82)).character, U'e');
  EXPECT_EQ(terminal.At(GlyphColumn(0xC9), GlyphRow(0xC9)).character, U'┌');
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

}  // namespace
