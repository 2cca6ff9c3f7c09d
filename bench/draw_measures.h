// Drawing each screen from the files of a sample board in this process: the console model with
// the host's real file services, no terminal. How long one drawing takes, the file-service
// calls it makes (counted by a wrapper), the system calls they cost (strace -c -f), and the
// least the kernel must be asked for them (the same calls replayed as bare system calls).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Counts = std::vector<std::pair<std::string, double>>;  // name, calls per drawing

struct ScreenDrawFigures {
  std::string name;
  int draws = 0;
  double median_us = 0, p90_us = 0;
  Counts file_calls;
  double file_call_total = 0;
  double bytes_read = 0;  // per drawing, through the file service
  Counts system_calls;    // empty when strace could not be run
  double system_call_total = 0;
  // The drawing's file-service calls replayed as bare system calls: how many, how long.
  int needed_system_calls = -1;  // -1: the calls could not be replayed
  double needed_median_us = 0;
};

struct DrawFigures {
  std::vector<ScreenDrawFigures> screens;  // main screen, call log, node status
  std::string strace_problem;              // why there are no system call counts, if there are none
};

DrawFigures MeasureDraws(const std::filesystem::path& board, int draws);

// The mode this program runs in under strace: brings the viewer up in `board` and draws screen
// `screen` (0 to 2) `count` times. The exit code is 0 when all went well.
int DrawOnly(const std::filesystem::path& board, int screen, int count);

}  // namespace bench
