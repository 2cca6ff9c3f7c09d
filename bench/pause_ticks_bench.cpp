// PauseTicks(9), the pause between two tries of a transfer in conflict, on the real host: how
// long it lasts in clock ticks and how much processor it takes meanwhile (the aim: under 1% of
// the wait), for each of the three ways of measuring time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "bbslib/multitasker.h"
#include "platform/clock.h"
#include "platform/posix/posix_services.h"
#include "platform/services.h"

namespace {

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

}  // namespace

BENCHMARK_MAIN();
