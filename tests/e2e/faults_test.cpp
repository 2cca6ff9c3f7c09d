// The viewer when its board goes wrong under it: a data file removed, replaced by a directory,
// made unreadable or cut short while it is shown; a record held locked by another process; a
// full disk at F5; the program told to end, or its terminal closed, while it draws. Each ends
// with the message and exit code a Sysop is promised, and leaves every file as it was (or, for
// F5, whole).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "bbslib/records.h"
#include "tests/e2e/board_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleBoard;
using e2e::Terminal;
namespace fs = std::filesystem;
namespace statlog = bbslib::statlog_layout;

const std::string kUnprivileged = e2e::kHelpersDir + "/unprivileged";

const char* SubtitleOf(const std::string& option) {
  if (option == "/CALL") return " Call Log ";
  if (option == "/NODE") return " Node Status ";
  return " Main Screen ";
}

// The whole board becomes nobody's, so that the viewer run as nobody can open its files for
// reading and writing as it does; as an ordinary user the board is already the user's own.
void GiveBoardToNobody(const SampleBoard& board) {
  if (geteuid() != 0) return;
  ASSERT_EQ(chown(board.Directory().c_str(), 65534, 65534), 0) << std::strerror(errno);
  for (const auto& entry : fs::directory_iterator(board.Directory()))
    ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0) << std::strerror(errno);
}

struct DataFileFault {
  const char* what;
  const char* option;  // the screen shown
  const char* file;    // the file that goes wrong
  std::function<void(const fs::path&)> spoil;
  // What the screen shows, with the file's path for %s, and the exit code.
  const char* message;
  int exit_code;
};

void PrintTo(const DataFileFault& param, std::ostream* out) { *out << param.what; }

class DataFileFaults : public ::testing::TestWithParam<DataFileFault> {};

TEST_P(DataFileFaults, EndWithTheirMessageAndLoseNothing) {
  const DataFileFault& fault = GetParam();
  SampleBoard board;
  GiveBoardToNobody(board);
  const fs::path target = board.File(fault.file);
  Terminal viewer(kUnprivileged, {e2e::kViewer, fault.option}, board.ViewerOptions());
  ASSERT_TRUE(e2e::WaitForScreen(viewer, SubtitleOf(fault.option))) << viewer.ScreenText();
  const e2e::Snapshot before = board.Take();

  fault.spoil(target);
  const bool still_a_file = fs::is_regular_file(target);
  const tools::Bytes spoiled = still_a_file ? testing_support::ReadBytes(target) : tools::Bytes{};
  std::string message = fault.message;
  message.replace(message.find("%s"), 2, target.string());
  EXPECT_TRUE(e2e::WaitForScreenText(viewer, message)) << viewer.ScreenText();
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
  EXPECT_EQ(status.code, fault.exit_code);
  EXPECT_TRUE(viewer.CursorVisible());

  // The spoiled file is as it was left (the viewer wrote nothing into it), the others as before.
  if (still_a_file) {
    EXPECT_EQ(testing_support::ReadBytes(target), spoiled);
  }
  e2e::Snapshot after = board.Take();
  after.erase(fault.file);
  e2e::Snapshot others = before;
  others.erase(fault.file);
  EXPECT_EQ(e2e::ChangedFiles(others, after), std::vector<std::string>{});
}

void Remove(const fs::path& path) { fs::remove(path); }
void MakeDirectory(const fs::path& path) {
  fs::remove(path);
  fs::create_directory(path);
}
void MakeUnreadable(const fs::path& path) { fs::permissions(path, fs::perms::none); }
std::function<void(const fs::path&)> CutTo(std::uintmax_t size) {
  return [size](const fs::path& path) { fs::resize_file(path, size); };
}

constexpr const char* kMissing = "Error: File %s does not exists!";

INSTANTIATE_TEST_SUITE_P(
    WhileShown, DataFileFaults,
    ::testing::Values(
        DataFileFault{"StatlogRemoved", "/MAIN", "STATLOG.SL2", Remove, kMissing, 0},
        DataFileFault{"LogRemoved", "/CALL", "LOG.SL2", Remove, kMissing, 0},
        DataFileFault{"NodesRemoved", "/NODE", "NODES.SL2", Remove, kMissing, 0},
        DataFileFault{"StatlogADirectory", "/MAIN", "STATLOG.SL2", MakeDirectory,
                      "Runtime error 005 at open of %s.", 5},
        DataFileFault{"NodesADirectory", "/NODE", "NODES.SL2", MakeDirectory,
                      "Runtime error 005 at open of %s.", 5},
        DataFileFault{"StatlogUnreadable", "/MAIN", "STATLOG.SL2", MakeUnreadable,
                      "Runtime error 005 at open of %s.", 5},
        DataFileFault{"LogUnreadable", "/CALL", "LOG.SL2", MakeUnreadable,
                      "Runtime error 005 at open of %s.", 5},
        DataFileFault{"StatlogCut", "/MAIN", "STATLOG.SL2", CutTo(statlog::kSize - 1),
                      "Runtime error 100 at read of %s.", 100},
        DataFileFault{"LogCut", "/CALL", "LOG.SL2", CutTo(500), "Runtime error 100 at read of %s.",
                      100},
        DataFileFault{"NodesCut", "/NODE", "NODES.SL2", CutTo(3 * bbslib::node_layout::kSize),
                      "Runtime error 100 at read of %s.", 100},
        DataFileFault{"UsersRemoved", "/CALL", "USER.SL2", Remove, "READ Error 103 on file %s", 2}),
    [](const ::testing::TestParamInfo<DataFileFault>& info) {
      return std::string(info.param.what);
    });

bool StillRunning(Terminal& viewer, std::chrono::milliseconds for_how_long) {
  viewer.ReadFor(for_how_long);
  return !viewer.WaitForExit(1ms).exited;
}

// The third block's six counters, since the last global reset, are all 0 on the screen: a 0 at
// the right end of each nine-column value field (columns 28-36 and 66-74), blanks before it.
bool ShowsResetCounters(const Terminal& viewer) {
  for (int row = 15; row <= 17; ++row)
    for (int last : {36, 74}) {
      if (viewer.At(last, row).character != U'0') return false;
      for (int column = last - 8; column < last; ++column)
        if (viewer.At(column, row).character != U' ') return false;
    }
  return true;
}

// F5 done under a limit on writing: the reset counters shown, Space ends with 0, and the file
// holds the whole record with the reset in it (`now`, for the caller's own checks).
void ExpectResetShownAndInTheFile(Terminal& viewer, const fs::path& stat, tools::Bytes& now) {
  EXPECT_TRUE(viewer.WaitUntil([&] { return ShowsResetCounters(viewer); })) << viewer.ScreenText();
  viewer.SendSpace();
  EXPECT_EQ(viewer.WaitForExit().code, 0);
  now = testing_support::ReadBytes(stat);
  ASSERT_EQ(now.size(), statlog::kSize);
  EXPECT_EQ(tools::StatLogFile::Decode(now).Group(tools::kCallsGroup).since_global_reset, 0);
}

// F5 refused as a failed write: its run-time error and exit code, the file as it was.
void ExpectFailedWriteAndTheFileAsItWas(Terminal& viewer, const fs::path& stat,
                                        const tools::Bytes& original) {
  EXPECT_TRUE(
      e2e::WaitForScreenText(viewer, "Runtime error 101 at write of " + stat.string() + "."))
      << viewer.ScreenText();
  EXPECT_EQ(viewer.WaitForExit().code, 101);
  EXPECT_EQ(testing_support::ReadBytes(stat), original);
}

TEST(Locks, F5WaitsForANodesLockOnTheRecordAndThenResets) {
  for (const char* kind : {"ofd", "posix"}) {
    SampleBoard board;
    const fs::path stat = board.File("STATLOG.SL2");
    const tools::Bytes original = testing_support::ReadBytes(stat);
    Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    ASSERT_FALSE(ShowsResetCounters(viewer));

    e2e::HeldLock lock(stat, kind, 0, statlog::kSize);
    ASSERT_TRUE(lock.Held()) << kind;
    viewer.SendFunctionKey(5);
    EXPECT_TRUE(StillRunning(viewer, 1500ms)) << kind << "\n" << viewer.ScreenText();
    EXPECT_EQ(testing_support::ReadBytes(stat), original)
        << kind << ": written under the node's lock";
    ASSERT_TRUE(lock.Release());

    EXPECT_TRUE(viewer.WaitUntil([&] { return ShowsResetCounters(viewer); }, 5s))
        << kind << "\n"
        << viewer.ScreenText();
    tools::StatLogFile now = tools::StatLogFile::Decode(testing_support::ReadBytes(stat));
    EXPECT_EQ(now.Group(tools::kCallsGroup).since_global_reset, 0) << kind;
    viewer.SendSpace();
    EXPECT_EQ(viewer.WaitForExit().code, 0) << kind;
  }
}

TEST(Locks, ADrawingWaitsForANodesLockOnARecordAndShowsItAsWritten) {
  SampleBoard board;
  const fs::path nodes = board.File("NODES.SL2");
  Terminal viewer(e2e::kViewer, {"/NODE"}, board.ViewerOptions());
  ASSERT_TRUE(e2e::WaitForScreen(viewer, " Node Status ")) << viewer.ScreenText();

  constexpr int kNode = 3;
  e2e::HeldLock lock(nodes, "ofd", kNode * bbslib::node_layout::kSize, bbslib::node_layout::kSize);
  ASSERT_TRUE(lock.Held());
  // The node writes its record while it holds the lock (here the test writes it for it).
  tools::Bytes bytes = testing_support::ReadBytes(nodes);
  tools::NodeRecord record = tools::NodeRecord::Decode(&bytes[kNode * bbslib::node_layout::kSize]);
  record.user_name = "Written Under Lock";
  tools::Bytes encoded = record.Encode();
  std::copy(encoded.begin(), encoded.end(), bytes.begin() + kNode * bbslib::node_layout::kSize);
  testing_support::WriteBytes(nodes, bytes);

  EXPECT_TRUE(StillRunning(viewer, 1500ms));
  EXPECT_EQ(viewer.RowText(kNode + 3).find("Written Under Lock"), std::string::npos)
      << "read under the node's lock";
  ASSERT_TRUE(lock.Release());
  EXPECT_TRUE(viewer.WaitForText(kNode + 3, "Written Under Lock", 5s)) << viewer.ScreenText();
  viewer.SendSpace();
  EXPECT_EQ(viewer.WaitForExit().code, 0);
}

// A node holding STATLOG.SL2's record for seconds while the viewer starts: the first drawing
// waits for it, listening. The screen comes within moments of the release (not at the end of
// a half-second pause); Ctrl-C during the wait ends at once, the terminal restored; a key
// pressed during the wait is acted on right after the drawing.
TEST(Locks, AWaitForANodesLockEndsWithTheLockAndKeysActMeanwhile) {
  enum class During { Nothing, ControlC, F2 };
  for (During during : {During::Nothing, During::ControlC, During::F2}) {
    SCOPED_TRACE(static_cast<int>(during));
    SampleBoard board;
    const fs::path stat = board.File("STATLOG.SL2");
    e2e::HeldLock lock(stat, "ofd", 0, statlog::kSize);
    ASSERT_TRUE(lock.Held());
    Terminal viewer(e2e::kViewer, {"/MAIN"}, board.ViewerOptions());
    viewer.ReadFor(800ms);
    ASSERT_EQ(viewer.RowText(3).find(" Main Screen "), std::string::npos) << viewer.ScreenText();

    if (during == During::ControlC) {
      const auto pressed = std::chrono::steady_clock::now();
      viewer.SendControlC();
      e2e::ExitStatus status = viewer.WaitForExit(3s);
      const auto waited = std::chrono::steady_clock::now() - pressed;
      ASSERT_TRUE(status.exited) << "Ctrl-C waited for the lock";
      EXPECT_EQ(status.code, 255);
      EXPECT_LT(waited, 2s);
      EXPECT_NE(viewer.Output().find("^C"), std::string::npos);
      EXPECT_TRUE(viewer.CursorVisible());
      EXPECT_FALSE(viewer.AlternateScreenUsed());
      continue;
    }
    if (during == During::F2) viewer.SendFunctionKey(2);
    viewer.ReadFor(300ms);
    ASSERT_TRUE(lock.Release());
    const auto released = std::chrono::steady_clock::now();
    const char* next = during == During::F2 ? " Call Log " : " Main Screen ";
    ASSERT_TRUE(e2e::WaitForScreen(viewer, next, 5s)) << viewer.ScreenText();
    const auto shown = std::chrono::steady_clock::now() - released;
    std::printf("screen %.1f ms after the release\n",
                std::chrono::duration<double, std::milli>(shown).count());
    // A half-second pause would show here; the lock's end is seen within a millisecond or so.
    if (during == During::Nothing) {
      EXPECT_LT(shown, 400ms);
    }
    viewer.SendSpace();
    EXPECT_EQ(viewer.WaitForExit().code, 0);
  }
}

// How long a lock is waited out is the board's delay method's: with a method that does not
// wait (any value but 0, 1 and 2) the 121 tries come one after another, and a lock that
// outlasts them ends the program at once with its code, as a minute-long lock would.
struct GiveUp {
  const char* what;
  const char* option;
  bool press_f5;
  const char* message;
};

void PrintTo(const GiveUp& param, std::ostream* out) { *out << param.what; }

class LockGiveUp : public ::testing::TestWithParam<GiveUp> {};

TEST_P(LockGiveUp, ALockThatOutlastsTheTriesEndsWith033AndChangesNothing) {
  const GiveUp& give_up = GetParam();
  SampleBoard board;
  tools::ConfigFile config = board.Sample().config;
  config.delay_method = 3;
  testing_support::WriteBytes(board.File("CONFIG.SL2"), config.Encode());
  const fs::path stat = board.File("STATLOG.SL2");
  e2e::HeldLock lock(stat, "ofd", 0, statlog::kSize);
  ASSERT_TRUE(lock.Held());
  const e2e::Snapshot before = board.Take();

  Terminal viewer(e2e::kViewer, {give_up.option}, board.ViewerOptions());
  if (give_up.press_f5) {
    ASSERT_TRUE(e2e::WaitForScreen(viewer, SubtitleOf(give_up.option))) << viewer.ScreenText();
    viewer.SendFunctionKey(5);
  }
  std::string message = give_up.message;
  message.replace(message.find("%s"), 2, stat.string());
  EXPECT_TRUE(e2e::WaitForScreenText(viewer, message)) << viewer.ScreenText();
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 33);
  EXPECT_EQ(e2e::ChangedFiles(before, board.Take()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    WithoutPauses, LockGiveUp,
    ::testing::Values(GiveUp{"Drawing", "/MAIN", false, "Runtime error 033 at read of %s."},
                      GiveUp{"Reset", "/NODE", true, "Runtime error 033 at lock of %s."}),
    [](const ::testing::TestParamInfo<GiveUp>& info) { return std::string(info.param.what); });

// The same with the board's own delay method, in real time: the 121 tries with their pauses
// of 9 ticks last about a minute. Only for long runs (ORVANE_SOAK_SECONDS of 70 or more).
TEST(LockGiveUpInRealTime, ALockHeldForMoreThanAMinuteEndsTheDrawingWith033) {
  const char* seconds = std::getenv("ORVANE_SOAK_SECONDS");
  if (!seconds || std::atoi(seconds) < 70)
    GTEST_SKIP() << "a minute long: set ORVANE_SOAK_SECONDS=70";
  SampleBoard board;
  const fs::path stat = board.File("STATLOG.SL2");
  Terminal viewer(e2e::kViewer, {"/NODE"}, board.ViewerOptions());
  ASSERT_TRUE(e2e::WaitForScreen(viewer, " Node Status ")) << viewer.ScreenText();
  e2e::HeldLock lock(stat, "ofd", 0, statlog::kSize);
  ASSERT_TRUE(lock.Held());
  const e2e::Snapshot before = board.Take();
  const auto pressed = std::chrono::steady_clock::now();
  viewer.SendFunctionKey(1);
  EXPECT_TRUE(
      e2e::WaitForScreenText(viewer, "Runtime error 033 at read of " + stat.string() + ".", 100s))
      << viewer.ScreenText();
  const auto waited = std::chrono::steady_clock::now() - pressed;
  EXPECT_EQ(viewer.WaitForExit().code, 33);
  std::printf("gave up after %.1f s\n", std::chrono::duration<double>(waited).count());
  EXPECT_GT(waited, 50s);
  EXPECT_LT(waited, 80s);
  EXPECT_EQ(e2e::ChangedFiles(before, board.Take()), std::vector<std::string>{});
}

// A filesystem of its own, small, for F5 on a full disk. Mounting needs the right to mount;
// where that is missing the test says so and is skipped (the short write itself is proven on
// the fake file service in the unit tests).
class SmallDisk {
 public:
  SmallDisk() : mount_point_(scratch_.path() / "bbs") {
    fs::create_directory(mount_point_);
    if (mount("orvane-test", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=1m,mode=0755") == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const fs::path& Directory() const { return mount_point_; }

  // Writes a file until the disk takes no more; the number of bytes it took.
  std::uintmax_t Fill() {
    int file = open((mount_point_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::uintmax_t total = 0;
    char block[4096] = {};
    for (ssize_t put; (put = write(file, block, sizeof block)) > 0;) total += put;
    for (ssize_t put; (put = write(file, block, 1)) > 0;) total += put;
    close(file);
    return total;
  }

 private:
  testing_support::TempTree scratch_;
  fs::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

TEST(FullDisk, F5RewritesTheRecordInPlaceOrFailsWith101AndNeverLeavesItShort) {
  // A sparse STATLOG.SL2 has no blocks behind its record, so rewriting it needs new ones, as
  // every rewrite does on a copy-on-write filesystem: on a full disk that write comes back
  // short. A file with its blocks is rewritten in place and needs none.
  for (bool sparse : {false, true}) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small filesystem here: " << disk.why_not();
    tools::WriteSampleBbs(disk.Directory(), tools::SampleBbsOptions{});
    testing_support::WriteBytes(
        disk.Directory() / "orvane.ini",
        tools::Bytes(e2e::kRefreshAlways, e2e::kRefreshAlways + std::strlen(e2e::kRefreshAlways)));
    const fs::path stat = disk.Directory() / "STATLOG.SL2";
    if (sparse) {
      fs::remove(stat);
      int file = open(stat.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(ftruncate(file, statlog::kSize), 0);
      close(file);
    }
    const tools::Bytes original = testing_support::ReadBytes(stat);
    ASSERT_GT(disk.Fill(), 0u);
    ASSERT_EQ(testing_support::ReadBytes(stat), original);

    e2e::TerminalOptions options;
    options.working_directory = disk.Directory().string();
    Terminal viewer(e2e::kViewer, {}, options);
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    viewer.SendFunctionKey(5);
    if (sparse) {
      ExpectFailedWriteAndTheFileAsItWas(viewer, stat, original);
    } else {
      tools::Bytes now;
      ASSERT_NO_FATAL_FAILURE(ExpectResetShownAndInTheFile(viewer, stat, now));
    }
  }
}

// Under a file-size limit (ulimit -f) the kernel refuses F5's write at the limit, even over the
// record's last bytes, which the reset leaves as they are: with the reset's own bytes below the
// limit the file holds the reset, and F5 is done; with no room at all it fails as on a full disk.
TEST(FileSizeLimit, F5ResetsWhenTheResetsBytesFitAndFailsWith101WhenNothingDoes) {
  struct Case {
    long limit;
    bool reset;
  };
  for (Case c : {Case{1024, true}, Case{0, false}}) {
    SCOPED_TRACE(c.limit);
    e2e::SampleBoard board;
    const fs::path stat = board.File("STATLOG.SL2");
    const tools::Bytes original = testing_support::ReadBytes(stat);
    e2e::TerminalOptions options = board.ViewerOptions();
    options.file_size_limit = c.limit;
    Terminal viewer(e2e::kViewer, {}, options);
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    viewer.SendFunctionKey(5);
    if (c.reset) {
      tools::Bytes now;
      ASSERT_NO_FATAL_FAILURE(ExpectResetShownAndInTheFile(viewer, stat, now));
      EXPECT_TRUE(std::equal(now.begin() + 1024, now.end(), original.begin() + 1024));
    } else {
      ExpectFailedWriteAndTheFileAsItWas(viewer, stat, original);
    }
  }
}

// The program told to end, or its terminal closed, while it is busy drawing and resetting: it
// ends in order with the terminal given back, and no file is left short or half written.
struct Ending {
  const char* what;
  std::function<void(Terminal&)> end;
  int exit_code;
  bool terminal_left;
};

void PrintTo(const Ending& param, std::ostream* out) { *out << param.what; }

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, InTheMiddleOfDrawingEndInOrderAndLeaveEveryFileWhole) {
  const Ending& ending = GetParam();
  SampleBoard board;
  const fs::path stat = board.File("STATLOG.SL2");
  Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
  ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
  e2e::Snapshot before = board.Take();
  const tools::StatLogFile stat_before = tools::StatLogFile::Decode(before.at("STATLOG.SL2").bytes);

  for (int key = 0; key < 300; ++key) viewer.SendFunctionKey(key % 4 == 3 ? 1 + key % 3 : 5);
  viewer.ReadFor(30ms);
  ending.end(viewer);
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
  EXPECT_EQ(status.code, ending.exit_code);

  if (ending.terminal_left) {
    EXPECT_TRUE(viewer.CursorVisible());
    EXPECT_FALSE(viewer.AlternateScreenUsed());
    const std::string& output = viewer.Output();
    EXPECT_GT(output.rfind("\x1b[?1l"), output.rfind("\x1b[?1h")) << "keypad left on";
    EXPECT_EQ(viewer.At(1, 1).character, U'╔');
    EXPECT_EQ(viewer.At(80, 23).character, U'╝');
    EXPECT_EQ(viewer.CursorRow(), 24);
    viewer.EmulatorInput("$ ");
    EXPECT_EQ(viewer.At(1, 24).background, -1);
  }
  // STATLOG.SL2 is the record as it was or as a reset left it; nothing else has changed.
  tools::Bytes now = testing_support::ReadBytes(stat);
  ASSERT_EQ(now.size(), statlog::kSize);
  tools::StatLogFile expected = stat_before;
  tools::StatLogFile stat_now = tools::StatLogFile::Decode(now);
  if (now != before.at("STATLOG.SL2").bytes) {
    for (int group = 1; group <= 6; ++group) expected.Group(group).since_global_reset = 0;
    expected.global_reset_date = stat_now.global_reset_date;
    expected.global_reset_time = stat_now.global_reset_time;
  }
  EXPECT_EQ(now, expected.Encode());
  before.erase("STATLOG.SL2");
  e2e::Snapshot after = board.Take();
  after.erase("STATLOG.SL2");
  EXPECT_EQ(e2e::ChangedFiles(before, after), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Busy, Endings,
    ::testing::Values(
        Ending{"Sigterm", [](Terminal& viewer) { viewer.Signal(SIGTERM); }, 128 + SIGTERM, true},
        Ending{"Sighup", [](Terminal& viewer) { viewer.Signal(SIGHUP); }, 128 + SIGHUP, true},
        Ending{"TerminalClosed", [](Terminal& viewer) { viewer.HangUp(); }, 128 + SIGHUP, false}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.what); });

TEST(Locks, ASigtermWhileOneIsWaitedOutEndsAtOnceAndWritesNothing) {
  SampleBoard board;
  const fs::path stat = board.File("STATLOG.SL2");
  Terminal viewer(e2e::kViewer, {"/NODE"}, board.ViewerOptions());
  ASSERT_TRUE(e2e::WaitForScreen(viewer, " Node Status ")) << viewer.ScreenText();
  const e2e::Snapshot before = board.Take();
  e2e::HeldLock lock(stat, "ofd", 0, statlog::kSize);
  ASSERT_TRUE(lock.Held());
  viewer.SendFunctionKey(5);
  ASSERT_TRUE(StillRunning(viewer, 500ms));
  const auto signalled = std::chrono::steady_clock::now();
  viewer.Signal(SIGTERM);
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s) << "the wait went on";
  EXPECT_TRUE(viewer.CursorVisible());
  EXPECT_EQ(e2e::ChangedFiles(before, board.Take()), std::vector<std::string>{});
}

}  // namespace
