// The three screens as the Sysop sees them on a sample board: the settings file's colours, the
// call log's rows from the board's own files, F5 on every screen, and a refresh that picks up
// what a node wrote meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bbslib/records.h"
#include "tests/e2e/board_fixture.h"
#include "tests/e2e/terminal_harness.h"
#include "tools/bbs_files.h"

namespace {

using e2e::SampleBoard;
using e2e::Terminal;
namespace statlog = bbslib::statlog_layout;

using namespace std::chrono_literals;

// Waits for the screen to be drawn whole, and for the rest of its output.
void AwaitSettledScreen(Terminal& terminal, const std::string& subtitle) {
  e2e::AwaitScreen(terminal, subtitle);
  terminal.ReadFor(100ms);
}

// Changes bytes of a board file in place, as a node does: the viewer, reading it meanwhile, never
// sees it emptied or short.
void WriteInPlace(const std::filesystem::path& path, std::size_t offset,
                  const tools::Bytes& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

std::string Trimmed(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }

// Bytes for a failure message: ESC by name, other controls and bytes beyond ASCII in hex.
std::string Printable(std::string_view bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    shown += byte == 0x1B                 ? std::string("ESC ")
             : byte < 0x20 || byte > 0x7E ? hex
                                          : std::string(1, byte);
  }
  return shown;
}

TEST(Screens, ColoursComeFromTheSettingsFile) {
  SampleBoard board(8, "[Colors]\rBackground=4\rLines=10\rText=30\r");
  Terminal terminal(e2e::kViewer, {}, board.ViewerOptions());
  AwaitSettledScreen(terminal, " Main Screen ");
  e2e::ScreenCell corner = terminal.At(1, 1), label = terminal.At(5, 5),
                  inside = terminal.At(60, 12);
  EXPECT_EQ(corner.PcBackground(), 4);  // a red area
  EXPECT_EQ(corner.PcForeground(), 10);
  EXPECT_FALSE(corner.blink);
  EXPECT_EQ(label.PcForeground(), 14);  // Text=30: yellow, blinking
  EXPECT_TRUE(label.blink);
  EXPECT_EQ(label.PcBackground(), 4);
  EXPECT_EQ(inside.PcBackground(), 4);
  EXPECT_NE(terminal.At(1, 24).PcBackground(), 4);  // row 24 stays black
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

TEST(Screens, TheCallLogShowsTheNewestCallsWithTheirCallers) {
  SampleBoard board;
  Terminal terminal(e2e::kViewer, {"/CALL"}, board.ViewerOptions());
  AwaitSettledScreen(terminal, " Call Log ");
  const tools::CallLogFile& log = board.Sample().call_log;
  const tools::UserFile& users = board.Sample().users;
  for (int row = 1; row <= 19; ++row) {
    int entry = tools::CallLogFile::EntryNamed(log.newest_entry) - (row - 1);
    if (entry < 1) entry += tools::CallLogFile::kEntryCount;
    const tools::CallLogEntry& call = log.Entry(entry);
    const tools::UserRecord& user = users.records.at(call.user_number - 1);
    const std::string& name = call.name_choice ? user.alternate_name : user.primary_name;
    std::string shown = terminal.RowText(row + 3);
    // Name from column 23 (after the frame's edge, written in UTF-8, and the date and time).
    std::size_t name_at = shown.find(name);
    ASSERT_NE(name_at, std::string::npos) << row << "\n" << terminal.ScreenText();
    EXPECT_NE(shown.find(user.info_line, name_at + name.size()), std::string::npos) << row;
  }
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

TEST(Screens, F5ResetsOnEveryScreenAndKeepsTheScreenShown) {
  SampleBoard board;
  Terminal terminal(e2e::kViewer, {"/NODE"}, board.ViewerOptions());
  const std::pair<int, const char*> screens[] = {
      {3, " Node Status "}, {2, " Call Log "}, {1, " Main Screen "}};
  for (auto [key, subtitle] : screens) {
    terminal.SendFunctionKey(key);
    AwaitSettledScreen(terminal, subtitle);
    // A node counts a call since the last reset; F5 sets it back to 0.
    tools::Bytes before = testing_support::ReadBytes(board.File("STATLOG.SL2"));
    const std::size_t counter = statlog::CounterOffset(1, statlog::kSinceGlobalReset);
    bbslib::PutI32(&before[counter], 7);
    WriteInPlace(board.File("STATLOG.SL2"), counter,
                 tools::Bytes(&before[counter], &before[counter] + 4));
    terminal.SendFunctionKey(5);
    ASSERT_TRUE(terminal.WaitUntil([&] {
      tools::Bytes now = testing_support::ReadBytes(board.File("STATLOG.SL2"));
      return now.size() == statlog::kSize &&
             bbslib::GetI32(&now[statlog::CounterOffset(1, statlog::kSinceGlobalReset)]) == 0;
    })) << subtitle;
    AwaitSettledScreen(terminal, subtitle);
    tools::Bytes after = testing_support::ReadBytes(board.File("STATLOG.SL2"));
    for (int group = 1; group <= 6; ++group) {
      EXPECT_EQ(bbslib::GetI32(&after[statlog::CounterOffset(group, statlog::kSinceGlobalReset)]),
                0);
      EXPECT_EQ(bbslib::GetI32(&after[statlog::CounterOffset(group, statlog::kSinceInstall)]),
                bbslib::GetI32(&before[statlog::CounterOffset(group, statlog::kSinceInstall)]));
    }
  }
  // The main screen shows the reset period's zeros (its value column ends at 36).
  for (int row = 15; row <= 17; ++row) EXPECT_EQ(terminal.At(36, row).character, U'0') << row;
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

// Under each terminal type the keypad is the keypad, whatever the description calls its keys
// (vt100 calls keypad 4 F5): every key redraws at once and leaves the statistics as they are,
// and only the terminal's own F5 resets them. The refresh interval is long, so that only a key
// can bring a change to the screen.
TEST(Screens, OnEveryTerminalTypeOnlyF5ResetsAndEveryOtherKeyRedraws) {
  const std::string keys[] = {
      "\x1bOp",       "\x1bOq",           "\x1bOr",
      "\x1bOs",       "\x1bOt",           "\x1bOu",
      "\x1bOv",       "\x1bOw",           "\x1bOx",
      "\x1bOy",       "\x1bOj",           "\x1bOk",
      "\x1bOl",       "\x1bOm",           "\x1bOn",
      "\x1bOo",       "\x1bOM",           "\x1bOE",
      "\xe2\x82\xac", "\xf0\x9f\x98\x80", std::string(1, '\0'),
  };
  const std::size_t counter = statlog::CounterOffset(1, statlog::kSinceGlobalReset);
  for (const char* type : {"vt100", "vt102", "xterm", "xterm-256color"}) {
    SCOPED_TRACE(type);
    SampleBoard board(8, "[General]\rRefresh=3600\r");
    e2e::TerminalOptions options = board.ViewerOptions();
    options.term = type;
    Terminal terminal(e2e::kViewer, {}, options);
    AwaitSettledScreen(terminal, " Main Screen ");
    int value = 0;
    auto count_shown = [&] { return terminal.At(36, 15).character == U'0' + value; };
    for (const std::string& key : keys) {
      value = value % 9 + 1;
      tools::Bytes bytes(4);
      bbslib::PutI32(bytes.data(), value);
      WriteInPlace(board.File("STATLOG.SL2"), counter, bytes);
      terminal.Send(key);
      EXPECT_TRUE(terminal.WaitUntil(count_shown, 2s)) << Printable(key) << " redraws\n"
                                                       << terminal.ScreenText();
      tools::Bytes now = testing_support::ReadBytes(board.File("STATLOG.SL2"));
      ASSERT_EQ(now.size(), statlog::kSize);
      EXPECT_EQ(bbslib::GetI32(&now[counter]), value) << Printable(key) << " reset";
    }
    terminal.Send("\x1b[15~");  // F5 as both kinds of terminal send it
    EXPECT_TRUE(terminal.WaitUntil([&] {
      tools::Bytes now = testing_support::ReadBytes(board.File("STATLOG.SL2"));
      return now.size() == statlog::kSize && bbslib::GetI32(&now[counter]) == 0;
    })) << "F5 did not reset";
    value = 0;
    EXPECT_TRUE(terminal.WaitUntil(count_shown, 2s)) << terminal.ScreenText();
    terminal.SendSpace();
    EXPECT_EQ(terminal.WaitForExit().code, 0);
  }
}

TEST(Screens, ARefreshPicksUpWhatANodeWrote) {
  SampleBoard board(8, "[General]\rRefresh=1\r");
  Terminal terminal(e2e::kViewer, {"/NODE"}, board.ViewerOptions());
  AwaitSettledScreen(terminal, " Node Status ");
  tools::NodeRecord node;
  node.user_name = "Freshly Logged In";
  node.status = tools::kUploading;
  WriteInPlace(board.File("NODES.SL2"), 2 * bbslib::node_layout::kSize, node.Encode());
  // No key: the refresh interval alone brings it to the screen.
  EXPECT_TRUE(terminal.WaitUntil(
      [&] {
        return Trimmed(terminal.RowText(5)).find("Freshly Logged In          Uploading a File") !=
               std::string::npos;
      },
      5s))
      << terminal.ScreenText();
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

}  // namespace
