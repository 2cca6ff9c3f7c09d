#include "bench/busy_measures.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/bench_table.h"
#include "bench/terminal_measures.h"
#include "tests/e2e/terminal_harness.h"
#include "tests/support/child_process.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using e2e::Terminal;
using namespace std::chrono_literals;

constexpr const char* kOptions[3] = {"/MAIN", "/CALL", "/NODE"};
constexpr const char* kSubtitles[3] = {" Main Screen ", " Call Log ", " Node Status "};
constexpr int kBoardNodes = 19;
constexpr int kStreamKeys = 1000;
// Reads that come closer together than this belong to one drawing (a drawing may wait for a
// node's lock in between); the refresh interval is 1 s.
constexpr double kOneDrawingSeconds = 0.7;
constexpr double kLateSeconds = 1.3;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Bytes a process has read so far: every drawing reads its data files.
long ReadBytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  throw std::runtime_error("no /proc/PID/io");
}

// The node simulator at full speed on the board, for as long as it lives.
std::unique_ptr<testing_support::ChildProcess> StartSimulator(const SampleBoard& board) {
  return std::make_unique<testing_support::ChildProcess>(
      std::vector<std::string>{ORVANE_NODE_SIMULATOR, board.directory().string(), "--nodes",
                               std::to_string(kBoardNodes), "--rate", "0", "--parent",
                               std::to_string(getpid())},
      testing_support::ProcessOptions{.pipes = false, .error_path = "/dev/null"});
}

std::unique_ptr<Terminal> StartViewer(const SampleBoard& board, int screen) {
  e2e::TerminalOptions options;
  options.working_directory = board.directory().string();
  auto viewer = std::make_unique<Terminal>(ORVANE_BINARY,
                                           std::vector<std::string>{kOptions[screen]}, options);
  if (!viewer->WaitForText(3, kSubtitles[screen], 30s))
    throw std::runtime_error(std::string("the viewer never showed") + kSubtitles[screen] + ":\n" +
                             viewer->ScreenText());
  return viewer;
}

// When each viewer finished its drawings, from the moments its read count rose.
void WatchRedraws(std::vector<std::unique_ptr<Terminal>>& viewers, int seconds,
                  BoardResponse& figures) {
  std::vector<long> read(viewers.size());
  std::vector<std::vector<double>> ends(viewers.size());
  for (std::size_t v = 0; v < viewers.size(); ++v) read[v] = ReadBytes(viewers[v]->pid());
  const Clock::time_point begin = Clock::now();
  while (Clock::now() - begin < std::chrono::seconds(seconds)) {
    for (std::size_t v = 0; v < viewers.size(); ++v) {
      viewers[v]->ReadFor(2ms);  // drained, or the viewer would block on a full terminal
      long now = ReadBytes(viewers[v]->pid());
      if (now == read[v]) continue;
      read[v] = now;
      double at = Seconds(Clock::now() - begin);
      if (!ends[v].empty() && at - ends[v].back() < kOneDrawingSeconds)
        ends[v].back() = at;
      else
        ends[v].push_back(at);
    }
  }
  for (std::size_t v = 0; v < viewers.size(); ++v) {
    figures.redraws[v] = static_cast<int>(ends[v].size());
    // A viewer that stopped drawing before the end is late by the time since its last.
    ends[v].push_back(std::max(static_cast<double>(seconds), ends[v].empty() ? 0 : ends[v].back()));
    for (std::size_t i = 1; i < ends[v].size(); ++i) {
      double gap = ends[v][i] - ends[v][i - 1];
      if (gap > kLateSeconds) ++figures.late[v];
      figures.worst_ms[v] = std::max(figures.worst_ms[v], (gap - 1.0) * 1000);
    }
  }
}

void MeasureKeys(Terminal& viewer, int keys, BoardResponse& figures) {
  std::vector<std::vector<double>> times(3);
  int shown = 0;
  for (int n = 0; n < 3 * keys; ++n) {
    int target = (shown + 1) % 3;
    const Clock::time_point pressed = Clock::now();
    viewer.SendFunctionKey(1 + target);
    if (!viewer.WaitForText(3, kSubtitles[target], 30s))
      throw std::runtime_error(std::string("F") + std::to_string(1 + target) +
                               " did not show its screen:\n" + viewer.ScreenText());
    times[target].push_back(Seconds(Clock::now() - pressed) * 1000);
    shown = target;
  }
  figures.keys = keys;
  for (int screen = 0; screen < 3; ++screen) {
    figures.key_median_ms[screen] = Median(times[screen]);
    figures.key_p99_ms[screen] = Percentile(times[screen], 0.99);
  }
}

// F1 and F2 in turn, 1,000 keys at once, the last one F3.
double MeasureStream(Terminal& viewer) {
  if (!viewer.WaitForText(3, kSubtitles[0], 0ms)) {
    viewer.SendFunctionKey(1);
    viewer.WaitForText(3, kSubtitles[0], 30s);
  }
  const Clock::time_point begin = Clock::now();
  for (int n = 0; n < kStreamKeys - 1; ++n) viewer.SendFunctionKey(n % 2 ? 1 : 2);
  viewer.SendFunctionKey(3);
  if (!viewer.WaitForText(3, kSubtitles[2], 120s))
    throw std::runtime_error("the key stream never ended on the node screen");
  return Seconds(Clock::now() - begin) * 1000;
}

}  // namespace

BoardResponse MeasureResponse(bool busy, int seconds, int keys) {
  BoardResponse figures;
  figures.seconds = seconds;
  SampleBoard board(kBoardNodes);
  board.SetRefresh(1);
  std::unique_ptr<testing_support::ChildProcess> simulator;
  if (busy) simulator = StartSimulator(board);
  std::vector<std::unique_ptr<Terminal>> viewers;
  for (int screen = 0; screen < 3; ++screen) viewers.push_back(StartViewer(board, screen));
  WatchRedraws(viewers, seconds, figures);
  MeasureKeys(*viewers[0], keys, figures);
  figures.stream_ms = MeasureStream(*viewers[0]);
  for (auto& viewer : viewers) {
    viewer->SendSpace();
    viewer->WaitForExit();
  }
  return figures;
}

}  // namespace bench
