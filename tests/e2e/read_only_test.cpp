// The viewer run by an account that may only read the board (a monitoring login, a Sysop who
// is not the BBS's owner): the board's files readable by all and writable by root alone, the
// viewer run as nobody when the tests run as root (root is never refused). Every screen is
// drawn from the files; F5 fails at once with the write's run-time error; nothing is changed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/board_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleBoard;
using e2e::Terminal;
namespace fs = std::filesystem;

const std::string kUnprivileged = e2e::kHelpersDir + "/unprivileged";

// The board's files 0444 and its directory 0555 for the life of a test; the directory is
// given back its write bit at the end, so that the board can be removed.
class ReadOnlyBoard {
 public:
  explicit ReadOnlyBoard(const SampleBoard& board) : directory_(board.Directory()) {
    for (const auto& entry : fs::directory_iterator(directory_))
      fs::permissions(entry.path(), fs::perms(0444));
    fs::permissions(directory_, fs::perms(0555));
  }
  ~ReadOnlyBoard() { fs::permissions(directory_, fs::perms(0755)); }
  ReadOnlyBoard(const ReadOnlyBoard&) = delete;
  ReadOnlyBoard& operator=(const ReadOnlyBoard&) = delete;

 private:
  fs::path directory_;
};

TEST(ReadOnlyAccount, SeesEveryScreenDrawnFromTheFiles) {
  SampleBoard board;
  ReadOnlyBoard read_only(board);
  const e2e::Snapshot before = board.Take();
  Terminal viewer(kUnprivileged, {e2e::kViewer}, board.ViewerOptions());
  e2e::AwaitScreen(viewer, " Main Screen ");

  // The call log reads USER.SL2 for each caller's line: the newest caller's is shown.
  viewer.SendFunctionKey(2);
  e2e::AwaitScreen(viewer, " Call Log ");
  const tools::CallLogFile& log = board.Sample().call_log;
  const tools::CallLogEntry& newest = log.Entry(tools::CallLogFile::EntryNamed(log.newest_entry));
  const tools::UserRecord& caller = board.Sample().users.records.at(newest.user_number - 1);
  EXPECT_TRUE(viewer.WaitForText(4, caller.info_line)) << viewer.ScreenText();

  viewer.SendFunctionKey(3);
  e2e::AwaitScreen(viewer, " Node Status ");
  viewer.SendSpace();
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(e2e::ChangedFiles(before, board.Take()), std::vector<std::string>{});
}

// The reset needs a write, which such an account is refused: the run-time error of a refused
// write, at once (a wait for a conflict would last a minute, far past the wait for the line
// here), and STATLOG.SL2 as it was.
TEST(ReadOnlyAccount, F5FailsAtOnceWithTheWritesRunTimeErrorAndChangesNothing) {
  SampleBoard board;
  ReadOnlyBoard read_only(board);
  const e2e::Snapshot before = board.Take();
  Terminal viewer(kUnprivileged, {e2e::kViewer}, board.ViewerOptions());
  e2e::AwaitScreen(viewer, " Main Screen ");
  viewer.SendFunctionKey(5);
  const std::string message =
      "Runtime error 005 at write of " + board.File("STATLOG.SL2").string() + ".";
  EXPECT_TRUE(e2e::WaitForScreenText(viewer, message, 5s)) << viewer.ScreenText();
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 5);
  EXPECT_EQ(e2e::ChangedFiles(before, board.Take()), std::vector<std::string>{});
}

}  // namespace
