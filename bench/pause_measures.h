// PauseTicks on the real host, for counts from one tick to almost a minute (1, the callers' 9,
// 19 and 20 where a pause of the DOS-time count first passes a second, 100 and 1000): how long each
// lasts in clock ticks and how much processor it takes meanwhile, for each of the three ways of
// measuring time. Run through Google Benchmark, one child process for each way, side by side.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct PauseFigures {
  std::string method;
  int count = 0;  // the ticks asked for
  int iterations = 0;
  double ticks = 0;        // clock ticks waited, by the host's tick count
  double wall_ticks = 0;   // the same wait by the wall clock, in ticks
  double cpu_percent = 0;  // processor time over wall time
  std::string limit;       // the ticks it should last and the processor it may take
};

std::vector<PauseFigures> MeasurePauseTicks();

// About how long MeasurePauseTicks takes: the longest method's waits, in seconds.
inline constexpr int kPauseSeconds = 90;

}  // namespace bench
