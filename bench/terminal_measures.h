// The viewer measured as a user meets it: the real program on a sample board, in a
// pseudo-terminal whose output feeds a terminal emulator (libvterm), beside programs that show
// what the same job costs at the least or done the simple way.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A sample board written by orvane-sample-bbs into a temporary directory, removed at the end.
class SampleBoard {
 public:
  // `nodes` 0: the generator's default.
  explicit SampleBoard(int nodes = 0);
  ~SampleBoard();
  SampleBoard(const SampleBoard&) = delete;
  SampleBoard& operator=(const SampleBoard&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  // Rewrites the board's orvane.ini with this refresh interval.
  void SetRefresh(int seconds) const;

 private:
  std::filesystem::path directory_;
  std::string ini_;
};

struct Frames {
  int runs = 0;
  double start_ms = 0, echo_start_ms = 0;  // the viewer; /bin/echo in the same terminal
  int keys = 0;
  double key_ms = 0, echo_key_ms = 0;  // F1/F2 to the new screen; a typed key to its echo
};

struct CpuFigures {
  int seconds = 0;
  double cpu_seconds = 0, percent = 0;
  double bytes_sent = 0;
};

struct UnchangedRefresh {
  int seconds = 0;
  double cpu_percent = 0;
  double bare_wake_percent = 0;    // a process that only wakes once a second, in the same window
  double reread_wake_percent = 0;  // the same, reading STATLOG.SL2 afresh after each wake
  int refreshes = 0;               // seen in the data file bytes the viewer read meanwhile
  double bytes_per_refresh = 0;
  int cells_changed = 0;
};

struct Switch {
  std::string from, to;
  int from_key = 0, to_key = 0;
  std::vector<double> bytes;  // one per time round
  int cells_changed = 0;
  std::size_t glyph_bytes = 0;  // UTF-8 of the changed cells' characters
};

struct FullRepaint {
  std::string screen;
  double bytes = 0;
  int cells_changed = 0;  // after the repaint: should be none
};

struct Memory {
  double viewer_kib = 0, floor_kib = 0;  // VmHWM of the viewer and of /bin/cat
};

Frames MeasureFrames(const SampleBoard& board);
// Processor use of a viewer program left alone for `seconds`, with this refresh interval (0:
// none falls due).
CpuFigures MeasureIdle(const SampleBoard& board, const std::string& program, int refresh_seconds,
                       int seconds);
// A refresh every second of a screen that does not change.
UnchangedRefresh MeasureUnchangedRefresh(const SampleBoard& board, int seconds,
                                         double bytes_read_per_refresh);
// Screen switches F1 -> F2 -> F3 -> F1, `rounds` times; a forced full repaint of each screen;
// the viewer's peak memory after all that.
void MeasureSwitches(const SampleBoard& board, int rounds, std::vector<Switch>& switches,
                     std::vector<FullRepaint>& repaints, Memory& memory);

}  // namespace bench
