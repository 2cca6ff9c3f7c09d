#include "bench/pause_measures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "bbslib/multitasker.h"
#include "bbslib/pause_ticks.h"
#include "platform/clock.h"
#include "platform/posix/posix_services.h"
#include "platform/services.h"

namespace bench {

namespace {

constexpr const char* kMethodNames[3] = {"BIOS clock", "DOS time", "tick counter"};

void PauseNineTicks(benchmark::State& state) {
  platform::posix::InstallHostServices();
  bbslib::DetectMultitasker();
  bbslib::DelayMethod() = static_cast<std::uint8_t>(state.range(0));
  platform::ClockService& clock = platform::Clock();
  double ticks = 0, wall_seconds = 0, cpu_seconds = 0;
  for (auto _ : state) {
    std::clock_t cpu_start = std::clock();
    auto wall_start = std::chrono::steady_clock::now();
    std::uint32_t tick_start = clock.TickCount();
    bbslib::PauseTicks(9);
    std::uint32_t tick_end = clock.TickCount();
    wall_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    ticks += tick_end >= tick_start ? tick_end - tick_start
                                    : tick_end + platform::kTicksPerDay - tick_start;
  }
  double iterations = static_cast<double>(state.iterations());
  state.counters["ticks"] = ticks / iterations;
  state.counters["wall_ticks"] = wall_seconds * platform::kTicksPerSecond / iterations;
  state.counters["cpu_percent"] = 100.0 * cpu_seconds / wall_seconds;
}

BENCHMARK(PauseNineTicks)
    ->ArgName("method")
    ->DenseRange(0, 2)
    ->Iterations(8)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Keeps the runs' counters for the table instead of printing them.
class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  std::vector<PauseFigures> figures;

  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      int method = run.run_name.args.empty() ? 0 : run.run_name.args.back() - '0';
      PauseFigures pause;
      pause.method = method >= 0 && method < 3 ? kMethodNames[method] : run.run_name.args;
      pause.iterations = static_cast<int>(run.iterations);
      auto counter = [&](const char* name) {
        auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
      };
      pause.ticks = counter("ticks");
      pause.wall_ticks = counter("wall_ticks");
      pause.cpu_percent = counter("cpu_percent");
      figures.push_back(pause);
    }
  }
};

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
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.figures;
}

}  // namespace bench
