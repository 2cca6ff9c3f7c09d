// The built sample generator and node simulator as programs: a board written, made busy, and
// left whole; the simulator stopping by time, by signal and when its parent is gone; DOS paths
// through a drive mapping; and another process's region lock respected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bbslib/records.h"
#include "tests/e2e/board_fixture.h"
#include "tests/support/temp_directory.h"
#include "tools/bbs_files.h"

namespace {

using namespace std::chrono_literals;
using e2e::Process;
using testing_support::ReadBytes;
using testing_support::ReadText;
using tools::Bytes;

// Each test runs the built programs in a directory of its own and judges them by exit code,
// message text and the bytes left in the board's files. The usual path is WriteBoard, a snapshot
// of one or more files, a simulator run, then a comparison with the snapshot. Where a running
// simulator is to be signalled or refused a rival, Changes comes first, because a started process
// may not have touched the board yet. Sizes are checked along with contents, so a torn or
// misshapen file shows up even when its counters look right.
const std::string& kTools = e2e::kToolsDir;

class ToolsTest : public ::testing::Test {
 protected:
  std::filesystem::path Board() const { return directory_.path() / "bbs"; }
  std::filesystem::path Errors() const { return directory_.path() / "errors.txt"; }

  // The generator has ended when this returns, so callers can take snapshots at once. It returns
  // void because ASSERT_EQ needs that; a failed assertion leaves this helper, not the calling
  // test.
  void WriteBoard(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {kTools + "/orvane-sample-bbs", Board().string()};
    args.insert(args.end(), options.begin(), options.end());
    Process generator(args, Errors());
    ASSERT_EQ(generator.Wait(), 0) << ReadText(Errors());
  }

  std::vector<std::string> Simulator(const std::vector<std::string>& options) {
    std::vector<std::string> args = {kTools + "/orvane-node-simulator", Board().string()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  // Waits until the file changes from `before`; false when it did not within a few seconds.
  bool Changes(const std::filesystem::path& path, const Bytes& before) {
    // 500 tries with 10 ms between them give at least five seconds, plus the time the reads take.
    for (int i = 0; i < 500; ++i) {
      if (ReadBytes(path) != before) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing_support::TempTree directory_;
};

TEST_F(ToolsTest, ABusyBoardStaysWholeAndItsCountersRise) {
  WriteBoard({"--nodes", "19"});
  const tools::StatLogFile stat = tools::StatLogFile::Decode(ReadBytes(Board() / "STATLOG.SL2"));
  const tools::CallLogFile log = tools::CallLogFile::Decode(ReadBytes(Board() / "LOG.SL2"));

  // A rate of 0 does not mean idle: the checks below expect calls to have been counted within the
  // half second.
  Process simulator(Simulator({"--seconds", "0.5", "--rate", "0"}), Errors());
  ASSERT_EQ(simulator.Wait(), 0) << ReadText(Errors());
  EXPECT_NE(ReadText(Errors()).find("stopped (time)"), std::string::npos) << ReadText(Errors());
  // The leading space keeps a count such as 10 from passing as 0.
  EXPECT_NE(ReadText(Errors()).find(" 0 given up"), std::string::npos) << ReadText(Errors());

  Bytes stat_after = ReadBytes(Board() / "STATLOG.SL2");
  ASSERT_EQ(stat_after.size(), 1044u);
  tools::StatLogFile now = tools::StatLogFile::Decode(stat_after);
  EXPECT_GT(now.Group(tools::kCallsGroup).since_install,
            stat.Group(tools::kCallsGroup).since_install);
  // Both figures must rise by the same amount: if the total goes from 100 to 130, today's must go
  // from, say, 5 to 35.
  EXPECT_EQ(
      now.Group(tools::kCallsGroup).since_install - stat.Group(tools::kCallsGroup).since_install,
      now.Group(tools::kCallsGroup).today - stat.Group(tools::kCallsGroup).today);
  // Every call went into the ring: it moved on by as many entries as there were calls.
  const int calls =
      now.Group(tools::kCallsGroup).since_install - stat.Group(tools::kCallsGroup).since_install;
  Bytes log_after = ReadBytes(Board() / "LOG.SL2");
  ASSERT_EQ(log_after.size(), 827u);
  // The starting entry is read before the run, so the expected place follows from the call count
  // in STATLOG.SL2. This ties the two files together: a call counted in one but not logged in the
  // other fails here.
  EXPECT_EQ(tools::CallLogFile::Decode(log_after).newest_entry,
            tools::CallLogFile::EntryNamed(static_cast<std::int16_t>(log.newest_entry + calls)));
  // 19 nodes give 20 records of 128 bytes, one more than there are nodes.
  EXPECT_EQ(ReadBytes(Board() / "NODES.SL2").size(), 20u * 128);
  Bytes users = ReadBytes(Board() / "USER.SL2");
  // The number at byte 4 is taken off as the length of what precedes the 256-byte records. If it
  // were 512, a file of 1280 bytes would leave 768, three whole records, while 1300 would leave
  // 788 and a remainder of 20.
  EXPECT_EQ((users.size() - bbslib::GetI32(&users[4])) % 256, 0u);
}

TEST_F(ToolsTest, SimulatorStopsOnSigtermAndWhenItsParentIsGone) {
  WriteBoard();
  {
    const Bytes before = ReadBytes(Board() / "NODES.SL2");
    Process simulator(Simulator({"--rate", "100"}), Errors());
    // A change on disk shows the simulator is at work; a signal sent sooner could meet it while
    // still starting up.
    ASSERT_TRUE(Changes(Board() / "NODES.SL2", before));
    kill(simulator.pid(), SIGTERM);
    EXPECT_EQ(simulator.Wait(2s), 0);
    EXPECT_NE(ReadText(Errors()).find("stopped (signal)"), std::string::npos);
  }
  {
    // The sleep plays the parent, named by its pid, so it can be killed while the test itself goes
    // on.
    Process parent({"/bin/sleep", "30"}, directory_.path() / "sleep.txt");
    const Bytes before = ReadBytes(Board() / "NODES.SL2");
    Process simulator(Simulator({"--rate", "100", "--parent", std::to_string(parent.pid())}),
                      Errors());
    ASSERT_TRUE(Changes(Board() / "NODES.SL2", before));
    kill(parent.pid(), SIGKILL);
    // A killed child keeps its pid until it is waited for, so without this a check by pid could
    // still find the parent.
    parent.Wait();
    EXPECT_EQ(simulator.Wait(2s), 0);
    EXPECT_NE(ReadText(Errors()).find("stopped (parent gone)"), std::string::npos);
  }
  EXPECT_EQ(ReadBytes(Board() / "STATLOG.SL2").size(), 1044u);
}

TEST_F(ToolsTest, DosPathsReachTheBoardThroughDriveC) {
  WriteBoard({"--dos-paths"});
  const Bytes log = ReadBytes(Board() / "log.sl2");
  Process simulator(Simulator({"--seconds", "0.3", "--rate", "0"}), Errors(), false,
                    {"ORVANE_DRIVE_C=" + directory_.path().string()});
  ASSERT_EQ(simulator.Wait(), 0) << ReadText(Errors());
  EXPECT_NE(ReadBytes(Board() / "log.sl2"), log);
  EXPECT_EQ(ReadBytes(Board() / "statlog.sl2").size(), 1044u);
  // The lower-case files were used as they stand, with no upper-case twin created beside them.
  EXPECT_FALSE(std::filesystem::exists(Board() / "LOG.SL2"));
}

TEST_F(ToolsTest, SimulatorKeepsOutOfARegionAnotherProcessHasLocked) {
  WriteBoard();
  const std::filesystem::path stat = Board() / "STATLOG.SL2";
  const Bytes before = ReadBytes(stat);
  // A write lock needs a descriptor that is open for writing.
  int descriptor = open(stat.c_str(), O_RDWR);
  ASSERT_GE(descriptor, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1044;
  // An open file description lock belongs to this descriptor's open file. A classic record lock
  // would be dropped as soon as this process closed any other descriptor of the same file.
  ASSERT_EQ(fcntl(descriptor, F_OFD_SETLK, &lock), 0);

  const Bytes log = ReadBytes(Board() / "LOG.SL2");
  Process simulator(Simulator({"--seconds", "1", "--rate", "40"}), Errors());
  ASSERT_EQ(simulator.Wait(), 0) << ReadText(Errors());
  // Closing lets the lock go, so it has to wait until the simulator has ended.
  close(descriptor);
  EXPECT_EQ(ReadBytes(stat), before);
  EXPECT_NE(ReadBytes(Board() / "LOG.SL2"), log) << "the other files go on";
  EXPECT_EQ(ReadText(Errors()).find(" 0 waits for a lock"), std::string::npos)
      << ReadText(Errors());
}

// A board is in use while a node simulator runs on it, or while a node holds a lock on its
// NODES.SL2; the generator writes over it only when forced, and the simulator then carries on
// with the new board.
TEST_F(ToolsTest, GeneratorRefusesABoardInUseAndTheSimulatorTakesTheNewOneWhenForced) {
  WriteBoard({"--nodes", "19"});
  // Puts the program and board path before the options and returns the exit code. Its messages go
  // to a separate file, as a simulator may be using Errors() at the same time.
  const auto generate = [&](std::vector<std::string> options) {
    options.insert(options.begin(), {kTools + "/orvane-sample-bbs", Board().string()});
    Process generator(options, directory_.path() / "generator.txt");
    return generator.Wait();
  };
  {
    // Locks bytes 384 to 511, the fourth 128-byte record, and no other part of the file.
    e2e::HeldLock node(Board() / "NODES.SL2", "ofd", 3 * 128, 128);
    ASSERT_TRUE(node.Held());
    EXPECT_EQ(generate({"--nodes", "19"}), 1);
    EXPECT_TRUE(node.Release());
  }
  // With the lock released the same command succeeds without --force, so an existing board alone
  // is no reason to refuse.
  EXPECT_EQ(generate({"--nodes", "19"}), 0) << ReadText(directory_.path() / "generator.txt");

  const Bytes before = ReadBytes(Board() / "NODES.SL2");
  Process simulator(Simulator({"--rate", "200"}), Errors());
  ASSERT_TRUE(Changes(Board() / "NODES.SL2", before));
  const Bytes stat = ReadBytes(Board() / "STATLOG.SL2");
  EXPECT_EQ(generate({"--nodes", "3", "--seed", "2"}), 1);
  EXPECT_NE(ReadText(directory_.path() / "generator.txt").find("is in use"), std::string::npos)
      << ReadText(directory_.path() / "generator.txt");
  EXPECT_EQ(ReadBytes(Board() / "NODES.SL2").size(), 20u * 128) << "left as it was";

  // Boards of other shapes in turn, fewer users than the simulator has added each time.
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(100ms);
    // Odd rounds write 19 nodes, so the last, round 5, leaves the 20 records checked at the end.
    const std::string nodes = round % 2 ? "19" : "3";
    ASSERT_EQ(generate({"--force", "--nodes", nodes, "--seed", std::to_string(round + 2)}), 0)
        << ReadText(directory_.path() / "generator.txt");
  }
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(kill(simulator.pid(), 0), 0) << "the simulator ended: " << ReadText(Errors());
  kill(simulator.pid(), SIGTERM);
  EXPECT_EQ(simulator.Wait(2s), 0) << ReadText(Errors());
  EXPECT_NE(ReadText(Errors()).find("stopped (signal)"), std::string::npos) << ReadText(Errors());
  // The last board, 19 nodes, whole: the simulator wrote into it and kept its shape.
  EXPECT_EQ(ReadBytes(Board() / "NODES.SL2").size(), 20u * 128);
  EXPECT_EQ(ReadBytes(Board() / "STATLOG.SL2").size(), 1044u);
  EXPECT_EQ(ReadBytes(Board() / "LOG.SL2").size(), 827u);
  Bytes users = ReadBytes(Board() / "USER.SL2");
  EXPECT_EQ((users.size() - bbslib::GetI32(&users[4])) % 256, 0u);
  EXPECT_FALSE(std::filesystem::exists(Board() / "NODES.SL2.new"));
}

TEST_F(ToolsTest, GeneratorRefusesABoardItDidNotWrite) {
  std::filesystem::create_directories(Board());
  {
    std::ofstream out(Board() / "config.sl2", std::ios::binary);
    out << std::string(6858, '\0');
  }
  Process generator({kTools + "/orvane-sample-bbs", Board().string()}, Errors());
  EXPECT_EQ(generator.Wait(), 1);
  EXPECT_NE(ReadText(Errors()).find("not a sample board's"), std::string::npos);
  // The refusal has to come before the first write, leaving the directory without new board files.
  EXPECT_FALSE(std::filesystem::exists(Board() / "STATLOG.SL2"));
}

}  // namespace
