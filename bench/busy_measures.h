// The viewer beside a busy board: nineteen simulated nodes writing every file as fast as they
// can, against the same board left idle, in the same run.
#pragma once

#include <array>
#include <string>

namespace bench {

struct BoardResponse {
  int seconds = 0;                   // watched at Refresh=1
  std::array<int, 3> redraws{};      // per screen: Main Screen, Call Log, Node Status
  std::array<int, 3> late{};         // finished more than 0.3 s after they were due
  std::array<double, 3> worst_ms{};  // the longest gap between two redraws, less the interval
  int keys = 0;                      // per screen
  std::array<double, 3> key_median_ms{}, key_p99_ms{};
  double stream_ms = 0;  // 1,000 keys sent at once: until the last one's screen is shown
};

// Three viewers at Refresh=1, one per screen, for `seconds`; then `keys` switches to each
// screen, then a stream of 1,000 keys. With `busy`, the node simulator runs at full speed
// beside them the whole time.
BoardResponse MeasureResponse(bool busy, int seconds, int keys);

}  // namespace bench
