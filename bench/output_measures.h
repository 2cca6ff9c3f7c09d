// What the viewer sends and how: the write(2) calls a frame takes on its way to the terminal,
// and the text output into a pipe beside cat of the same bytes.
#pragma once

#include <string>

#include "bench/terminal_measures.h"

namespace bench {

struct FrameWrites {
  int frames = 0;
  double median_writes = 0, most_writes = 0;  // write(2) calls to the terminal per frame
  double median_polls = 0;                    // poll calls between a frame's first write and last
  double bytes_per_frame = 0;                 // median
  std::string problem;                        // why nothing was counted (no strace)
};

// Screen switches F1 -> F2 -> F3 -> F1, `rounds` times, under strace: each frame is what the
// viewer writes to the terminal after a key until it reads the next.
FrameWrites MeasureFrameWrites(const SampleBoard& board, int rounds);

struct TextOutput {
  int runs = 0;
  std::size_t bytes = 0;
  double viewer_ms = 0, cat_ms = 0;  // medians, from the start to the end of the output
  double linked_cat_ms = 0;          // cat linked with the viewer's libraries
};

// `orvane /CALL` with a pipe as its standard output, beside /bin/cat of a file of the same
// bytes into the same kind of pipe, in turns.
TextOutput MeasureTextOutput(const SampleBoard& board, int runs);

}  // namespace bench
