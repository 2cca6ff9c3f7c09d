#include "bench/pause_measures.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "bbslib/multitasker.h"
#include "bbslib/pause_ticks.h"
#include "bench/bench_table.h"
#include "platform/clock.h"
#include "platform/posix/posix_services.h"
#include "platform/services.h"

namespace bench {

namespace {

constexpr int kMethods = 3;
constexpr const char* kMethodNames[kMethods] = {"BIOS clock", "DOS time", "tick counter"};

void PauseTicksFor(benchmark::State& state) {
  platform::posix::InstallHostServices();
  bbslib::DetectMultitasker();
  bbslib::DelayMethod() = static_cast<std::uint8_t>(state.range(0));
  const auto count = static_cast<std::int16_t>(state.range(1));
  platform::ClockService& clock = platform::Clock();
  double ticks = 0, wall_seconds = 0, cpu_seconds = 0;
  for (auto _ : state) {
    std::clock_t cpu_start = std::clock();
    auto wall_start = std::chrono::steady_clock::now();
    std::uint32_t tick_start = clock.TickCount();
    bbslib::PauseTicks(count);
    std::uint32_t tick_end = clock.TickCount();
    wall_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    ticks += tick_end >= tick_start ? tick_end - tick_start
                                    : tick_end + platform::kTicksPerDay - tick_start;
  }
  double iterations = static_cast<double>(state.iterations());
  state.counters["method"] = static_cast<double>(state.range(0));
  state.counters["count"] = count;
  state.counters["ticks"] = ticks / iterations;
  state.counters["wall_ticks"] = wall_seconds * platform::kTicksPerSecond / iterations;
  state.counters["cpu_percent"] = 100.0 * cpu_seconds / wall_seconds;
}

// The short counts eight times each, the long ones fewer: the minute of 1000 ticks once.
BENCHMARK(PauseTicksFor)
    ->ArgNames({"method", "ticks"})
    ->ArgsProduct({{0, 1, 2}, {1, 9, 19, 20}})
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PauseTicksFor)
    ->ArgNames({"method", "ticks"})
    ->ArgsProduct({{0, 1, 2}, {100}})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PauseTicksFor)
    ->ArgNames({"method", "ticks"})
    ->ArgsProduct({{0, 1, 2}, {1000}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What a wait of `count` ticks should last, from the call: the count from the clock's first
// change, so up to a tick more; the DOS-time count takes a tick as 5.5 hundredths, a little
// more than the timer's 5.49.
std::string Expected(int method, int count) {
  double longest = count;
  if (method == bbslib::kDelayDosTime)
    longest = (count / 2 + 5 * count) * platform::kTicksPerSecond / 100;
  return Format("%.0f-%.0f ticks", std::floor(std::min<double>(count, longest)),
                std::ceil(longest) + 1);
}

// The processor a wait may take: a wait of a tick or two is almost all looks for the clock's
// changes (the first, and the last tick of the count), a tenth of a tick apart.
std::string Limit(int method, int count) {
  return Expected(method, count) + (count < 9 ? ", CPU < 1 %" : ", CPU < 0.1 %");
}

// Keeps the runs' counters instead of printing them.
class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  std::vector<PauseFigures> figures;

  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto counter = [&](const char* name) {
        auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
      };
      PauseFigures pause;
      const int method = static_cast<int>(counter("method"));
      pause.method = method >= 0 && method < kMethods ? kMethodNames[method] : "?";
      pause.count = static_cast<int>(counter("count"));
      pause.iterations = static_cast<int>(run.iterations);
      pause.ticks = counter("ticks");
      pause.wall_ticks = counter("wall_ticks");
      pause.cpu_percent = counter("cpu_percent");
      pause.limit = Limit(method, pause.count);
      figures.push_back(pause);
    }
  }
};

// The figures of one method's runs, one line each, for the parent.
void WriteFigures(int out, const std::vector<PauseFigures>& figures) {
  for (const PauseFigures& pause : figures) {
    std::string line = Format("%d %d %.6f %.6f %.6f\n", pause.count, pause.iterations, pause.ticks,
                              pause.wall_ticks, pause.cpu_percent);
    if (write(out, line.data(), line.size()) < 0) break;
  }
}

std::vector<PauseFigures> ReadFigures(int in, int method) {
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(in, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::vector<PauseFigures> figures;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    PauseFigures pause;
    pause.method = kMethodNames[method];
    if (std::sscanf(text.c_str() + start, "%d %d %lf %lf %lf", &pause.count, &pause.iterations,
                    &pause.ticks, &pause.wall_ticks, &pause.cpu_percent) != 5)
      continue;
    pause.limit = Limit(method, pause.count);
    figures.push_back(pause);
  }
  return figures;
}

}  // namespace

std::vector<PauseFigures> MeasurePauseTicks() {
  static bool initialised = false;
  if (!initialised) {
    char name[] = "orvane_bench";
    char* arguments[] = {name, nullptr};
    int count = 1;
    benchmark::Initialize(&count, arguments);
    initialised = true;
  }
  // The waits take the processor so little that the three methods can run side by side, each
  // in a process of its own (every module of the program is one per process).
  struct Child {
    pid_t pid = -1;
    int in = -1;
  };
  Child children[kMethods];
  for (int method = 0; method < kMethods; ++method) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) continue;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipe_ends[0]);
      CollectingReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter, Format("PauseTicksFor/method:%d/", method));
      WriteFigures(pipe_ends[1], reporter.figures);
      _exit(0);
    }
    close(pipe_ends[1]);
    if (pid < 0) {
      close(pipe_ends[0]);
      continue;
    }
    children[method] = {pid, pipe_ends[0]};
  }
  std::vector<PauseFigures> figures;
  for (int method = 0; method < kMethods; ++method) {
    if (children[method].pid < 0) continue;
    std::vector<PauseFigures> own = ReadFigures(children[method].in, method);
    close(children[method].in);
    waitpid(children[method].pid, nullptr, 0);
    figures.insert(figures.end(), own.begin(), own.end());
  }
  std::stable_sort(figures.begin(), figures.end(),
                   [](const PauseFigures& a, const PauseFigures& b) { return a.count < b.count; });
  return figures;
}

}  // namespace bench
