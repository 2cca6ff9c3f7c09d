// PauseTicks(9), the pause between two tries of a transfer in conflict, on the real host: how
// long it lasts in clock ticks and how much processor it takes meanwhile, for each of the three
// ways of measuring time. Run through Google Benchmark.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct PauseFigures {
  std::string method;
  int iterations = 0;
  double ticks = 0;        // clock ticks waited, by the host's tick count
  double wall_ticks = 0;   // the same wait by the wall clock, in ticks
  double cpu_percent = 0;  // processor time over wall time
};

std::vector<PauseFigures> MeasurePauseTicks();

}  // namespace bench
