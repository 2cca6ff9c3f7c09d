// No byte of a BBS file reaches the terminal as a control: names and lines full of ESC, CSI
// (7-bit and 8-bit), OSC, DCS, BEL, NUL, CR, LF, BS, DEL, SO and SI are shown as their code
// page 437 glyphs, cell by cell where the screen puts them, and the terminal is told nothing
// they say: no bell, no title, no other screen, no status report, no reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "bbslib/records.h"
#include "platform/cp437.h"
#include "tests/e2e/board_fixture.h"
#include "viewer/call_log_screen.h"
#include "viewer/node_screen.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleBoard;
using e2e::Terminal;

// Each is a complete sequence that would do something visible if a terminal obeyed it.
const std::vector<std::string> kHostile = {
    std::string("\x1b[2J\x1b[H", 7),      // clear the screen, cursor home
    std::string("\x1b]0;TITLE\x07", 10),  // window title, ended by a bell
    std::string("\x9b"
                "31m\x9b"
                "5n",
                7),                            // 8-bit CSI: red, status report
    std::string("\x00\r\n\x7f\x08\t\x07", 7),  // NUL CR LF DEL BS TAB BEL
    std::string("\x1b"
                "c\x1b[?1049h",
                10),                          // full reset, other screen
    std::string("\x1b[6n\x0e\x0f\x1b(0", 9),  // cursor report, shift out/in, line set
    std::string("\x90"
                "1$r\x9c\x9d"
                "2;X\x07",
                10),                              // 8-bit DCS and OSC
    std::string("\x1bP+q544e\x1b\\\x1b[5n", 14),  // DCS request, status report
};

std::string Hostile(int index) {
  return kHostile[static_cast<std::size_t>(index) % kHostile.size()];
}

// What the screen shows for a byte of the file: its glyph on a UTF-8 terminal, otherwise a
// printable stand-in.
char32_t Shown(std::uint8_t byte, bool utf8) {
  return utf8 ? platform::Cp437ToUnicode(byte)
              : static_cast<char32_t>(platform::Cp437AsciiStandIn(byte));
}

// Expects the bytes of `text` at consecutive cells from (column, row), in white on `background`.
// With 64 colour pairs (the Linux console) white on black is the terminal's own colours, bold.
void ExpectCells(const Terminal& terminal, int column, int row, const std::string& text, bool utf8,
                 int background = 1) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int at = column + static_cast<int>(i);
    const e2e::ScreenCell cell = terminal.At(at, row);
    EXPECT_EQ(cell.character, Shown(static_cast<std::uint8_t>(text[i]), utf8))
        << "column " << at << " row " << row << " byte "
        << static_cast<int>(static_cast<std::uint8_t>(text[i]));
    if (background == 0 && !utf8) {
      EXPECT_TRUE(cell.foreground == -1 && cell.background == -1 && cell.bold)
          << "column " << at << " row " << row;
    } else {
      EXPECT_EQ(cell.PcForeground(), 15) << "column " << at << " row " << row;
      EXPECT_EQ(cell.PcBackground(), background) << "column " << at << " row " << row;
    }
  }
}

// The code points of UTF-8 text; a malformed byte gives itself, so that it cannot hide.
std::vector<char32_t> CodePoints(const std::string& bytes) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    int length = byte < 0x80         ? 1
                 : (byte >> 5) == 6  ? 2
                 : (byte >> 4) == 14 ? 3
                 : (byte >> 3) == 30 ? 4
                                     : 0;
    if (length == 0 || i + length > bytes.size()) {
      points.push_back(byte);
      ++i;
      continue;
    }
    char32_t point = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) point = (point << 6) | (bytes[i + k] & 0x3F);
    points.push_back(point);
    i += static_cast<std::size_t>(length);
  }
  return points;
}

// What the program sent holds only what curses itself sends for the terminal: no C1 control in
// any form, no bell, NUL or DEL, no control byte but those of `curses_controls`, and none of the
// sequences the files hold.
void ExpectOnlyCursesControls(const Terminal& terminal, bool utf8,
                              std::string_view curses_controls) {
  const std::string& output = terminal.Output();
  std::string foreign;
  for (char32_t point : CodePoints(output)) {
    const bool c1 = point >= 0x80 && point < 0xA0;
    const bool beyond_ascii = !utf8 && point >= 0x80;
    const bool control = (point < 0x20 && curses_controls.find(static_cast<char>(point)) ==
                                              std::string_view::npos) ||
                         point == 0x7F;
    if (c1 || beyond_ascii || control) foreign += " " + std::to_string(point);
  }
  EXPECT_EQ(foreign, "") << "code points sent that curses does not send";
  for (const char* sequence : {"\x1b]",
                               "\x1b"
                               "c",
                               "\x1b[5n", "\x1b[6n", "\x1b[?1049h", "\x1bP", "\x1b\\"})
    EXPECT_EQ(output.find(sequence), std::string::npos) << "sent: " << sequence + 1;
  EXPECT_EQ(terminal.Bells(), 0);
  EXPECT_FALSE(terminal.AlternateScreenUsed());
}

struct Locale {
  const char* name;
  const char* lang;
  const char* term;
  bool utf8;
  const char* curses_controls;  // the control bytes of the terminal's description
};

void PrintTo(const Locale& param, std::ostream* out) { *out << param.name; }

class ControlBytes : public ::testing::TestWithParam<Locale> {
 protected:
  e2e::TerminalOptions Options(const SampleBoard& board) const {
    e2e::TerminalOptions options = board.ViewerOptions();
    options.lang = GetParam().lang;
    options.term = GetParam().term;
    return options;
  }
  bool utf8() const { return GetParam().utf8; }
};

TEST_P(ControlBytes, InNodeNamesAreShownAsGlyphs) {
  SampleBoard board(8);
  std::vector<tools::NodeRecord> nodes = board.Sample().nodes;
  for (std::size_t n = 1; n < nodes.size(); ++n) nodes[n].user_name = Hostile(static_cast<int>(n));
  testing_support::WriteBytes(board.File("NODES.SL2"), tools::EncodeNodeFile(nodes));
  const e2e::FrameGlyphs frame = e2e::FrameOf(utf8());

  Terminal viewer(e2e::kViewer, {"/NODE"}, Options(board));
  ASSERT_TRUE(e2e::WaitForScreen(viewer, " Node Status ", 10s, utf8())) << viewer.ScreenText();
  viewer.ReadFor(300ms);  // a few more drawings (Refresh=0)
  ASSERT_TRUE(e2e::ShowsScreen(viewer, " Node Status ", utf8())) << viewer.ScreenText();
  for (int n = 1; n <= 8; ++n) {
    const int row = n + 3;
    EXPECT_EQ(viewer.At(1, row).character, frame.vertical) << row;
    ExpectCells(viewer, 2, row, "  " + std::to_string(n) + "  ", utf8());
    ExpectCells(viewer, 7, row, Hostile(n), utf8());
    ExpectCells(viewer, 34, row, viewer::NodeStatusText(nodes[n].status), utf8());
    EXPECT_EQ(viewer.At(80, row).character, frame.vertical) << row;
  }
  for (int row = 12; row <= 22; ++row) {
    EXPECT_EQ(viewer.At(1, row).character, frame.vertical) << row;
    ExpectCells(viewer, 2, row, std::string(78, ' '), utf8());
    EXPECT_EQ(viewer.At(80, row).character, frame.vertical) << row;
  }
  viewer.SendSpace();
  EXPECT_EQ(viewer.WaitForExit().code, 0);
  ExpectOnlyCursesControls(viewer, utf8(), GetParam().curses_controls);
}

TEST_P(ControlBytes, InUserNamesAndLinesAreShownAsGlyphs) {
  SampleBoard board(8);
  tools::UserFile users = board.Sample().users;
  for (std::size_t i = 0; i < users.records.size(); ++i) {
    // The user's number in the names too, so that every row is told apart.
    users.records[i].primary_name = Hostile(static_cast<int>(i)) + std::to_string(i + 1);
    users.records[i].alternate_name = std::to_string(i + 1) + Hostile(static_cast<int>(i) + 3);
    users.records[i].info_line = Hostile(static_cast<int>(i) + 5);
  }
  testing_support::WriteBytes(board.File("USER.SL2"), users.Encode());
  const tools::CallLogFile log =
      tools::CallLogFile::Decode(testing_support::ReadBytes(board.File("LOG.SL2")));
  const e2e::FrameGlyphs frame = e2e::FrameOf(utf8());

  Terminal viewer(e2e::kViewer, {"/CALL"}, Options(board));
  ASSERT_TRUE(e2e::WaitForScreen(viewer, " Call Log ", 10s, utf8())) << viewer.ScreenText();
  viewer.ReadFor(300ms);
  ASSERT_TRUE(e2e::ShowsScreen(viewer, " Call Log ", utf8())) << viewer.ScreenText();
  for (int row = 1; row <= 19; ++row) {
    const tools::CallLogEntry& entry = log.Entry(viewer::CallLogEntryForRow(log.newest_entry, row));
    const tools::UserRecord& user =
        users.records.at(static_cast<std::size_t>(entry.user_number - 1));
    const std::string& name = entry.name_choice ? user.alternate_name : user.primary_name;
    const int padded = std::max<int>(27, static_cast<int>(name.size()) + 1);
    ExpectCells(viewer, 23, row + 3, name + std::string(padded - name.size(), ' '), utf8());
    ExpectCells(viewer, 23 + padded, row + 3, user.info_line, utf8());
    EXPECT_EQ(viewer.At(1, row + 3).character, frame.vertical) << row;
    EXPECT_EQ(viewer.At(80, row + 3).character, frame.vertical) << row;
  }
  viewer.SendSpace();
  EXPECT_EQ(viewer.WaitForExit().code, 0);
  ExpectOnlyCursesControls(viewer, utf8(), GetParam().curses_controls);
}

TEST_P(ControlBytes, InAPathOfTheSettingsFileAreShownAsGlyphsInTheMessage) {
  // Upper case already: the settings reader upper-cases a path's letters.
  const std::string path = std::string(
      "\x1b]0;X\x07\x9b"
      "2J\x00\x1b[5n",
      13);
  SampleBoard board(8, "[General]\rRefresh=0\r[Files]\rStatFile=" + path + "\r");
  Terminal viewer(e2e::kViewer, {}, Options(board));
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  ExpectCells(viewer, 1, 1, "Error: File " + path + " does not exists!", utf8(), 0);
  ExpectOnlyCursesControls(viewer, utf8(), GetParam().curses_controls);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ControlBytes,
    // Without UTF-8 the Linux console: libvterm misplaces the cursor after a
    // repeated line-drawing character (REP), which xterm's description has.
    // Its description shifts to the line-drawing set and back with SO and SI.
    ::testing::Values(Locale{"Utf8", "C.UTF-8", "xterm-256color", true, "\x1b\r\n\b\t"},
                      Locale{"Ascii", "C", "linux", false, "\x1b\r\n\b\t\x0e\x0f"}),
    [](const ::testing::TestParamInfo<Locale>& info) { return std::string(info.param.name); });

}  // namespace
