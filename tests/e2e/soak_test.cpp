// The viewer under load: redrawing on every pass of its wait (Refresh=0) while keys switch its
// screens and F5 resets the counters thousands of times, alone on a board and beside nineteen
// simulated nodes writing every file as fast as they can. It must keep up, never end by itself,
// leave STATLOG.SL2 whole (1044 bytes) whenever anyone looks, change no other file, and lose
// none of the counts the nodes add meanwhile.
//
// ORVANE_SOAK_SECONDS sets how long the busy board is watched (default 12 seconds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "bbslib/records.h"
#include "tests/e2e/board_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleBoard;
using e2e::Terminal;
using tools::StatLogFile;
namespace statlog = bbslib::statlog_layout;

int SoakSeconds() {
  const char* text = std::getenv("ORVANE_SOAK_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 12;
}

// Looks at STATLOG.SL2 the whole time from a thread of its own, as a BBS node would: its size
// on every pass, and now and then the whole record read through a fresh open, whose bytes that
// nobody writes (the fillers and counter groups 7 to 64) must be as they were.
class SizeWatcher {
 public:
  explicit SizeWatcher(std::filesystem::path path)
      : path_(std::move(path)),
        original_(testing_support::ReadBytes(path_)),
        thread_([this] { Watch(); }) {}
  ~SizeWatcher() { Stop(); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  long looks() const { return looks_; }
  long reads() const { return reads_; }
  long wrong() const { return wrong_; }
  long damaged() const { return damaged_; }
  long smallest() const { return smallest_; }
  long largest() const { return largest_; }

 private:
  static constexpr std::size_t kFirstUnshownGroup = statlog::CounterOffset(7, 0);

  void Watch() {
    std::uint8_t record[statlog::kSize + 1];
    while (running_) {
      struct stat status;
      long size = stat(path_.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
      Note(size);
      if (++looks_ % 16 == 0) {
        int file = open(path_.c_str(), O_RDONLY);
        long got = file >= 0 ? static_cast<long>(pread(file, record, sizeof record, 0)) : -1;
        if (file >= 0) close(file);
        ++reads_;
        Note(got);
        if (got == static_cast<long>(statlog::kSize) &&
            (!std::equal(record, record + 3, original_.begin()) ||
             !std::equal(record + 12, record + 14, original_.begin() + 12) ||
             !std::equal(record + kFirstUnshownGroup, record + statlog::kSize,
                         original_.begin() + kFirstUnshownGroup)))
          ++damaged_;
      }
    }
  }
  void Note(long size) {
    if (size != static_cast<long>(statlog::kSize)) ++wrong_;
    if (size < smallest_) smallest_ = size;
    if (size > largest_) largest_ = size;
  }

  std::filesystem::path path_;
  const tools::Bytes original_;
  std::atomic<bool> running_{true};
  std::atomic<long> looks_{0}, reads_{0}, wrong_{0}, damaged_{0};
  std::atomic<long> smallest_{1L << 40}, largest_{-1};
  std::thread thread_;
};

struct StormCounts {
  int keys = 0, resets = 0, switches = 0, batches = 0;
};

// Presses keys in batches: the three screen keys, F5, and keys that only redraw. Each batch
// ends on a screen other than the last batch's, and the viewer must show it whole within a few
// seconds, or it has hung (or died).
class KeyStorm {
 public:
  // `batch` keys a batch; the viewer must show a batch's last screen within `patience`.
  KeyStorm(Terminal& terminal, unsigned seed, int batch, std::chrono::milliseconds patience)
      : terminal_(terminal), random_(seed), batch_(batch), patience_(patience) {}

  // False, with the reason, as soon as the viewer fails to show a batch's last screen.
  bool Run(std::chrono::steady_clock::time_point until, StormCounts& counts, std::string& why) {
    static const char* const kSubtitles[] = {" Main Screen ", " Call Log ", " Node Status "};
    int shown = -1;
    while (std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < batch_; ++i) PressAny(counts);
      int target = static_cast<int>(random_() % 3);
      if (target == shown) target = (target + 1) % 3;
      terminal_.SendFunctionKey(1 + target);
      ++counts.keys;
      ++counts.switches;
      ++counts.batches;
      if (!e2e::WaitForScreen(terminal_, kSubtitles[target], patience_)) {
        why = std::string("after ") + std::to_string(counts.keys) +
              " keys the viewer did not show" + kSubtitles[target] + "\n" + terminal_.ScreenText();
        return false;
      }
      shown = target;
    }
    return true;
  }

 private:
  void PressAny(StormCounts& counts) {
    ++counts.keys;
    switch (random_() % 10) {
      case 0:
      case 1:
      case 2:
        terminal_.SendFunctionKey(5);
        ++counts.resets;
        return;
      case 3:
      case 4:
      case 5:
        terminal_.SendFunctionKey(1 + static_cast<int>(random_() % 3));
        ++counts.switches;
        return;
      case 6:
        terminal_.SendFunctionKey(4);
        return;
      case 7:
        terminal_.SendUp();
        return;
      case 8:
        terminal_.Send("x");
        return;
      default:
        terminal_.Send("\r");
        return;
    }
  }

  Terminal& terminal_;
  std::mt19937 random_;
  int batch_;
  std::chrono::milliseconds patience_;
};

// Presses the space bar and expects the ordinary end.
void Quit(Terminal& terminal) {
  terminal.SendSpace();
  e2e::ExitStatus status = terminal.WaitForExit(10s);
  ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
  EXPECT_EQ(status.code, 0);
}

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The record F5 leaves: `before` with the six counters since the last global reset at 0 and the
// reset stamped with a date and minute of the run.
void ExpectResetOf(const StatLogFile& before, const StatLogFile& after, const std::tm& start,
                   const std::tm& end) {
  StatLogFile expected = before;
  for (int group = 1; group <= static_cast<int>(statlog::kShownGroups); ++group)
    expected.Group(group).since_global_reset = 0;
  expected.global_reset_date = after.global_reset_date;
  expected.global_reset_time = after.global_reset_time;
  EXPECT_EQ(expected.Encode(), after.Encode()) << "bytes other than the reset's changed";
  int stamp = after.global_reset_time.hour * 60 + after.global_reset_time.minute;
  EXPECT_GE(stamp, start.tm_hour * 60 + start.tm_min);
  EXPECT_LE(stamp, end.tm_hour * 60 + end.tm_min);
  EXPECT_EQ(after.global_reset_date.day, end.tm_mday);
  EXPECT_EQ(after.global_reset_date.month, end.tm_mon + 1);
  EXPECT_EQ(after.global_reset_date.year, end.tm_year % 100);
}

TEST(Soak, AloneTheViewerChangesNothingButTheResetRecord) {
  SampleBoard board(19);
  const e2e::Snapshot before = board.Take();
  const StatLogFile stat_before = StatLogFile::Decode(before.at("STATLOG.SL2").bytes);
  const std::tm start = LocalNow();
  SizeWatcher watcher(board.File("STATLOG.SL2"));
  StormCounts counts;
  {
    Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    KeyStorm storm(viewer, 7, 40, 10s);
    std::string why;
    ASSERT_TRUE(storm.Run(std::chrono::steady_clock::now() + std::chrono::seconds(3), counts, why))
        << why;
    Quit(viewer);
  }
  watcher.Stop();
  const std::tm end = LocalNow();
  ASSERT_GT(counts.resets, 100);
  std::printf(
      "alone: %d keys (%d resets, %d switches, %d batches); STATLOG.SL2 looked at %ld "
      "times, read %ld times\n",
      counts.keys, counts.resets, counts.switches, counts.batches, watcher.looks(),
      watcher.reads());
  EXPECT_EQ(watcher.wrong(), 0) << "sizes seen from " << watcher.smallest() << " to "
                                << watcher.largest();
  EXPECT_EQ(watcher.damaged(), 0) << "reads with bytes nobody writes changed";

  const e2e::Snapshot after = board.Take();
  EXPECT_EQ(e2e::ChangedFiles(before, after), std::vector<std::string>{"STATLOG.SL2"});
  ASSERT_EQ(after.at("STATLOG.SL2").bytes.size(), statlog::kSize);
  ExpectResetOf(stat_before, StatLogFile::Decode(after.at("STATLOG.SL2").bytes), start, end);
}

struct SimulatorReport {
  int events = -1, calls = -1, new_users = -1, updates = -1, given_up = -1, lock_waits = -1;
};

SimulatorReport ParseReport(const std::string& text) {
  static const std::regex kLine(
      R"(after (\d+) events: (\d+) calls, (\d+) new users, (\d+) updates, (\d+) given up, (\d+) waits)");
  SimulatorReport report;
  std::smatch match;
  if (std::regex_search(text, match, kLine)) {
    report.events = std::stoi(match[1]);
    report.calls = std::stoi(match[2]);
    report.new_users = std::stoi(match[3]);
    report.updates = std::stoi(match[4]);
    report.given_up = std::stoi(match[5]);
    report.lock_waits = std::stoi(match[6]);
  }
  return report;
}

// How busy the nodes are: events a second over all nineteen (0: as fast as they can), and how
// the keys are pressed. At full speed nearly every transfer meets a node's lock; the keys come
// in smaller batches with more patience.
struct Load {
  const char* name;
  const char* rate;
  int seconds_share;  // of ORVANE_SOAK_SECONDS, in percent
  int batch;
  std::chrono::milliseconds patience;
  int fewest_resets;
  // The nodes take no locks (a DOS node under an emulator that ignores them): nothing keeps
  // a node's write out of the moment between F5's last read and its write, so a count may be
  // lost there, but no more than that moment allows.
  bool lockless = false;
};

void PrintTo(const Load& param, std::ostream* out) { *out << param.name; }

class BusySoak : public ::testing::TestWithParam<Load> {};

TEST_P(BusySoak, TheViewerKeepsUpAndNoCountOfTheNodesIsLost) {
  const Load& load = GetParam();
  SampleBoard board(19);
  const StatLogFile stat_before =
      StatLogFile::Decode(testing_support::ReadBytes(board.File("STATLOG.SL2")));
  const std::filesystem::path errors = board.Directory().parent_path() / "simulator.txt";
  const std::tm start = LocalNow();
  SizeWatcher watcher(board.File("STATLOG.SL2"));
  StormCounts counts;
  SimulatorReport report;
  {
    std::vector<std::string> arguments = {e2e::kToolsDir + "/orvane-node-simulator",
                                          board.Directory().string(),
                                          "--nodes",
                                          "19",
                                          "--rate",
                                          load.rate,
                                          "--parent",
                                          std::to_string(getpid())};
    if (load.lockless) arguments.push_back("--lockless");
    e2e::Process simulator(arguments, errors);
    Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ", load.patience)) << viewer.ScreenText();
    KeyStorm storm(viewer, 11, load.batch, load.patience);
    std::string why;
    auto seconds = std::chrono::milliseconds(SoakSeconds() * 10 * load.seconds_share);
    ASSERT_TRUE(storm.Run(std::chrono::steady_clock::now() + seconds, counts, why)) << why;
    simulator.Signal(SIGTERM);
    ASSERT_EQ(simulator.Wait(), 0) << testing_support::ReadText(errors);
    Quit(viewer);
  }
  watcher.Stop();
  const std::tm end = LocalNow();
  report = ParseReport(testing_support::ReadText(errors));
  std::printf(
      "%s: %d keys (%d resets, %d switches, %d batches); simulator: %d events, %d calls, "
      "%d updates, %d given up, %d waits for a lock; STATLOG.SL2 looked at %ld times, "
      "read %ld times\n",
      load.name, counts.keys, counts.resets, counts.switches, counts.batches, report.events,
      report.calls, report.updates, report.given_up, report.lock_waits, watcher.looks(),
      watcher.reads());
  ASSERT_GT(report.calls, 0) << testing_support::ReadText(errors);
  ASSERT_GE(counts.resets, load.fewest_resets);
  EXPECT_EQ(watcher.wrong(), 0) << "sizes seen from " << watcher.smallest() << " to "
                                << watcher.largest();
  EXPECT_EQ(watcher.damaged(), 0) << "reads with bytes nobody writes changed";
  // Every update the nodes wanted to make, they made: the viewer never kept them out for long.
  EXPECT_EQ(report.given_up, 0) << testing_support::ReadText(errors);

  // Every count a node added is there: a reset zeroes only its own six counters, so the other
  // periods rose by exactly what the nodes added, and the calls by the calls they took.
  tools::Bytes stat_bytes = testing_support::ReadBytes(board.File("STATLOG.SL2"));
  ASSERT_EQ(stat_bytes.size(), statlog::kSize);
  const StatLogFile stat_after = StatLogFile::Decode(stat_bytes);
  const int lost_calls = report.calls - (stat_after.Group(tools::kCallsGroup).since_install -
                                         stat_before.Group(tools::kCallsGroup).since_install);
  if (load.lockless) {
    std::printf("lockless: %d of %d calls lost in %d resets\n", lost_calls, report.calls,
                counts.resets);
    EXPECT_GE(lost_calls, 0);
    EXPECT_LE(lost_calls * 100, counts.resets) << "more than one call lost in a hundred resets";
  } else {
    EXPECT_EQ(lost_calls, 0);
  }
  const bool same_day = start.tm_mday == end.tm_mday;
  for (int group = 1; group <= static_cast<int>(statlog::kShownGroups); ++group) {
    const tools::CounterGroup& was = stat_before.Group(group);
    const tools::CounterGroup& now = stat_after.Group(group);
    const int added = now.since_install - was.since_install;
    EXPECT_GE(added, 0) << "group " << group;
    EXPECT_EQ(now.since_sysop_session - was.since_sysop_session, added) << "group " << group;
    if (same_day) {
      EXPECT_EQ(now.today - was.today, added) << "group " << group;
    }
    EXPECT_LE(now.since_global_reset, added) << "group " << group;
  }
  // The bytes nobody interprets, and the other stamps, are as they were.
  for (std::size_t offset = 0; offset < statlog::kSize; ++offset) {
    bool counter = offset >= statlog::kCounterGroups &&
                   offset < statlog::CounterOffset(statlog::kShownGroups + 1, 0);
    bool reset_stamp =
        (offset >= statlog::kGlobalResetDate && offset < statlog::kGlobalResetDate + 3) ||
        (offset >= statlog::kGlobalResetTime && offset < statlog::kGlobalResetTime + 2);
    if (!counter && !reset_stamp) {
      EXPECT_EQ(stat_bytes[offset], stat_before.Encode()[offset]) << "byte " << offset;
    }
  }

  // The other files are whole and as the nodes left them.
  EXPECT_EQ(testing_support::ReadBytes(board.File("LOG.SL2")).size(),
            bbslib::calllog_layout::kSize);
  EXPECT_EQ(testing_support::ReadBytes(board.File("NODES.SL2")).size(),
            20 * bbslib::node_layout::kSize);
  tools::Bytes users = testing_support::ReadBytes(board.File("USER.SL2"));
  ASSERT_GE(users.size(), 12u);
  EXPECT_EQ((users.size() - bbslib::GetI32(&users[4])) % 256, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, BusySoak,
                         ::testing::Values(Load{"busy", "200", 100, 40, 10s, 100},
                                           Load{"fastest", "0", 50, 8, 30s, 5},
                                           Load{"lockless", "200", 50, 40, 10s, 50, true}),
                         [](const ::testing::TestParamInfo<Load>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
