// `make bench`: measures orvane on a sample board and prints one table, each figure beside its
// limit (what the job needs at the least) or its naive counterpart (the job done the simple
// way), all taken in the same run.
//
//   orvane_bench                          the whole table
//   orvane_bench --draw-only S N DIR      draws screen S (0-2) N times on the board in DIR; run
//                                         under strace to count a drawing's system calls
//   orvane_bench --node-writer DIR NODE   writes each name read from standard input as the
//                                         user of node NODE (bench/web_measures.h)
//
// ORVANE_BENCH_SECONDS sets how long the idle processor use is measured (default 30).
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "bench/bench_table.h"
#include "bench/busy_measures.h"
#include "bench/draw_measures.h"
#include "bench/output_measures.h"
#include "bench/pause_measures.h"
#include "bench/terminal_measures.h"
#include "bench/web_measures.h"
#include "platform/clock.h"

namespace bench {

namespace {

// How many times MeasureDraws is to draw each screen. The drawing rows print the count that
// MeasureDraws reports back, not this constant.
constexpr int kDraws = 2000;
// The bytes of each switch are reduced to their median, so with one sample per round a single
// stray round of the three does not set the figure.
constexpr int kSwitchRounds = 3;
// Applies to both runs of the polling viewer, so together they take 4 s whatever
// ORVANE_BENCH_SECONDS says.
constexpr int kPollingSeconds = 2;
constexpr int kResponseKeys = 100;  // switches to each screen
constexpr int kWriteRounds = 5;     // of the three switches, counted under strace
// MeasureTextOutput starts the viewer, cat and the linked cat once per run: 600 timed starts in
// all.
constexpr int kTextRuns = 200;

// Builds the heading's machine line. Neither file has to exist: a stream that did not open gives
// no lines, so the defaults "unknown processor" and "Linux" stay.
std::string Machine() {
  std::string model = "unknown processor";
  bool virtual_machine = false;
  std::ifstream cpuinfo("/proc/cpuinfo");
  // cpuinfo repeats its block for each processor, so the last model name read is kept, and one
  // block with the flag is enough to mark the machine as virtual.
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
      model = line.substr(line.find(':') + 2);
    // The space before the word keeps a longer flag that merely ends in it from matching.
    if (line.rfind("flags", 0) == 0 && line.find(" hypervisor") != std::string::npos)
      virtual_machine = true;
  }
  std::string system = "Linux";
  std::ifstream os_release("/etc/os-release");
  for (std::string line; std::getline(os_release, line);)
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      // PRETTY_NAME= is 12 characters, so what is left is the value, and the quotes that
      // os-release allows around it are then removed: PRETTY_NAME="Some Linux 1" gives Some Linux
      // 1.
      system = line.substr(12);
      system.erase(std::remove(system.begin(), system.end(), '"'), system.end());
    }
  // Zeroed first, so that release is an empty string and not stray bytes if uname fails.
  utsname names{};
  uname(&names);
  // Format takes printf arguments, so each std::string goes in through c_str(). sysconf returns a
  // long, hence %ld, and counts the logical processors online at this moment.
  return Format("Machine: %s, %ld cores%s; %s, kernel %s; built %s with %s %s", model.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), virtual_machine ? " (virtual machine)" : "",
                system.c_str(), names.release, ORVANE_BUILD_TYPE,
#ifdef __clang__
                "clang++",
#else
                "g++",
#endif
                __VERSION__);
}

// Prints more decimals as the value falls, so that the tiny share of an idle viewer does not
// vanish in rounding: 12.34 gives "12.3 %", 0.5 gives "0.50 %" and 0.0123 gives "0.0123 %". The
// argument is already a percentage, not a fraction.
std::string Percent(double value) {
  if (value >= 10) return Format("%.1f %%", value);
  if (value >= 0.1) return Format("%.2f %%", value);
  return Format("%.4f %%", value);
}

// Joins the counts in the container's order: stat 1 and open 2.5 give "stat 1, open 2.5". %g
// leaves out trailing zeros, so whole counts print without a decimal point. No counts give an
// empty string.
std::string Counted(const Counts& counts) {
  std::string text;
  for (const auto& [name, calls] : counts)
    text += (text.empty() ? "" : ", ") + name + " " + Format("%g", calls);
  return text;
}

// Takes KiB and prints MiB: 5120 gives "5.0 MiB".
std::string Kib(double kib) { return Format("%.1f MiB", kib / 1024); }

// Every figure of the table.
struct Measures {
  // Must be filled before the rest, because TakeMeasures calls MainDraw() while later measures are
  // still to be taken.
  DrawFigures draws;
  std::vector<PauseFigures> pauses;
  Frames frames;
  std::vector<Switch> switches;
  std::vector<FullRepaint> repaints;
  Memory memory;
  UnchangedRefresh unchanged;
  FrameWrites frame_writes;
  TextOutput text;
  // idle is the real viewer with no refresh due; the other two are the polling viewer, without a
  // refresh and with one every second.
  CpuFigures idle, polling, polling_refresh;
  BoardResponse idle_board, busy_board;

  const ScreenDrawFigures& MainDraw() const { return draws.screens[0]; }
  // Finds a repaint by the exact name of its screen. A name with no repaint gives "?", so the row
  // is still printed.
  std::string RepaintOf(const std::string& screen) const {
    for (const FullRepaint& repaint : repaints)
      if (repaint.screen == screen) return Format("full repaint: %.0f B", repaint.bytes);
    return "?";
  }
};

// Takes every measure, one after the other, each told on standard error as it starts.
Measures TakeMeasures(int idle_seconds) {
  // The steps run one at a time, so that they do not take processor time from each other. An
  // exception from a step passes through Run to main, and the figures taken so far are dropped.
  Measures taken;
  SampleBoard board;
  // Twice the idle time, but a minute at most: the default 30 gives 60, while 5 gives 10.
  const int redraw_seconds = std::min(60, 2 * idle_seconds);
  // With the default 30 s the sum is 60 for the refresh and idle waits, 4 for the polling viewer,
  // 120 for the two boards, 60 for the other steps, and kPauseSeconds.
  std::fprintf(stderr, "Measuring (about %d s):\n",
               2 * idle_seconds + 2 * kPollingSeconds + 2 * redraw_seconds + 60 + kPauseSeconds);
  Progress(Format("drawing each screen %d times in this process", kDraws));
  taken.draws = MeasureDraws(board.directory(), kDraws);
  Progress("PauseTicks of 1 to 1000 ticks for each delay method (Google Benchmark)");
  taken.pauses = MeasurePauseTicks();
  Progress("start to first frame, key to updated screen");
  taken.frames = MeasureFrames(board);
  Progress("screen switches and full repaints");
  // One call fills three results: the switches, the full repaints and the memory are
  // out-parameters.
  MeasureSwitches(board, kSwitchRounds, taken.switches, taken.repaints, taken.memory);
  Progress(Format("write calls per frame: %d rounds of switches under strace", kWriteRounds));
  taken.frame_writes = MeasureFrameWrites(board, kWriteRounds);
  Progress(Format("text output into a pipe and cat of the same bytes, %d runs each", kTextRuns));
  taken.text = MeasureTextOutput(board, kTextRuns);
  Progress(Format("a refresh every second for %d s", idle_seconds));
  // Has to follow MeasureDraws: the bytes read by one drawing of the main screen turn the growth
  // of the viewer's read count into a number of refreshes. Four times that many bytes stand for 4
  // refreshes.
  taken.unchanged = MeasureUnchangedRefresh(board, idle_seconds, taken.MainDraw().bytes_read);
  Progress(Format("waiting with no refresh due for %d s", idle_seconds));
  // The program is an argument, so the polling viewer below goes through the same measurement and
  // its figures can be set beside these.
  taken.idle = MeasureIdle(board, ORVANE_BINARY, 0, idle_seconds);
  Progress(Format("the polling viewer, %d s with no refresh due and %d s with one every second",
                  kPollingSeconds, kPollingSeconds));
  taken.polling = MeasureIdle(board, ORVANE_POLLING_VIEWER, 0, kPollingSeconds);
  taken.polling_refresh = MeasureIdle(board, ORVANE_POLLING_VIEWER, 1, kPollingSeconds);
  Progress(Format("three viewers at Refresh=1 on an idle board of 19 nodes for %d s, then keys",
                  redraw_seconds));
  // The flag says whether the node simulator runs beside the viewers. Both calls must get the same
  // seconds and keys, or the rows that pair idle with busy would compare unlike runs.
  taken.idle_board = MeasureResponse(false, redraw_seconds, kResponseKeys);
  Progress(Format("the same beside the node simulator at full speed for %d s", redraw_seconds));
  taken.busy_board = MeasureResponse(true, redraw_seconds, kResponseKeys);
  return taken;
}

// The processor while the viewer waits, beside the polling viewer's.
void AddProcessorRows(const Measures& measures, std::vector<Row>& rows) {
  // cpu_seconds is the total over the whole wait, shown in microseconds because the percentage can
  // be very small: 0.0003 s in 30 s prints as 0.0010 % and 300 us.
  rows.push_back({Format("CPU while waiting, no refresh due (%d s)", measures.idle.seconds),
                  Percent(measures.idle.percent) +
                      Format(" of a core (%.0f us)", measures.idle.cpu_seconds * 1e6),
                  "0",
                  Format("polling wait: %s (%d s)", Percent(measures.polling.percent).c_str(),
                         measures.polling.seconds)});
  // At one refresh a second, a drawing's median time is directly its share of a core: 500 us / 1e6
  // * 100 is 0.05 %.
  rows.push_back(
      {Format("CPU with a refresh every 1 s (%d s)", measures.unchanged.seconds),
       Percent(measures.unchanged.cpu_percent) + " of a core",
       "drawing alone: " + Percent(measures.MainDraw().median_us / 1e6 * 100) +
           "; bare wake: " + Percent(measures.unchanged.bare_wake_percent) +
           "; wake and read the file: " + Percent(measures.unchanged.reread_wake_percent),
       Format("polling wait: %s (%d s)", Percent(measures.polling_refresh.percent).c_str(),
              measures.polling_refresh.seconds)});
}

// What the terminal is sent by a refresh and by each switch, beside a full repaint.
void AddTerminalBytesRows(const Measures& measures, std::vector<Row>& rows) {
  // The name has to be the one MeasureSwitches gives the first screen, or the last column shows
  // "?".
  rows.push_back(
      {Format("bytes sent by an unchanged refresh (%d seen)", measures.unchanged.refreshes),
       Format("%.1f B", measures.unchanged.bytes_per_refresh),
       Format("0 B (%d cells changed)", measures.unchanged.cells_changed),
       measures.RepaintOf("Main Screen")});
  // Each switch is set beside a repaint of the screen it leads to, not the one it leaves, since
  // both then end with the same picture.
  for (const Switch& change : measures.switches) {
    rows.push_back(
        {Format("bytes sent by a switch F%d->F%d (%s -> %s)", change.from_key, change.to_key,
                change.from.c_str(), change.to.c_str()),
         Format("%.0f B", Median(change.bytes)),
         Format("%d cells changed (%zu B of glyphs)", change.cells_changed, change.glyph_bytes),
         measures.RepaintOf(change.to)});
  }
}

// How a frame goes out, and the text output beside cat.
void AddOutputRows(const Measures& measures, std::vector<Row>& rows) {
  const FrameWrites& writes = measures.frame_writes;
  // A problem means that nothing was counted, so the reason is printed in place of the figures,
  // which are still zero.
  if (writes.problem.empty()) {
    rows.push_back({Format("write calls per frame, switches (%d frames)", writes.frames),
                    Format("median %g, most %g; %g polls between", writes.median_writes,
                           writes.most_writes, writes.median_polls),
                    Format("1 (a median frame: %.0f B)", writes.bytes_per_frame), ""});
  } else {
    rows.push_back({"write calls per frame, switches", "? (" + writes.problem + ")", "1", ""});
  }
  const TextOutput& text = measures.text;
  // The ratios are taken against the median of /bin/cat: 3.00 ms beside 2.00 ms prints 1.50x.
  rows.push_back({Format("text output, orvane /CALL into a pipe (median of %d)", text.runs),
                  Format("%.2f ms (%.2fx cat)", text.viewer_ms, text.viewer_ms / text.cat_ms),
                  Format("within 1.3x cat; cat linked as orvane: %.2f ms (%.2fx)",
                         text.linked_cat_ms, text.linked_cat_ms / text.cat_ms),
                  Format("/bin/cat of the same %zu B: %.2f ms", text.bytes, text.cat_ms)});
}

// A drawing from the files, beside the system calls it needs.
void AddDrawingRows(const Measures& measures, std::vector<Row>& rows) {
  // A needed count below zero stands for one that is not known and prints as "?", without a time.
  for (const ScreenDrawFigures& drawing : measures.draws.screens) {
    std::string needed = drawing.needed_system_calls < 0
                             ? std::string("needs ? system calls")
                             : Format("needs %d system calls, %.1f us", drawing.needed_system_calls,
                                      drawing.needed_median_us);
    // With no system calls from strace, the file-service calls take their place. The wording
    // differs so that the two kinds of count are not taken for each other.
    std::string made = drawing.system_calls.empty()
                           ? Format("; %g file-service calls", drawing.file_call_total)
                           : Format("; makes %g", drawing.system_call_total);
    rows.push_back(
        {Format("time to draw %s from files (%d draws)", drawing.name.c_str(), drawing.draws),
         Format("median %.1f us, p90 %.1f us", drawing.median_us, drawing.p90_us), needed + made,
         ""});
  }
}

// The start, a key and the memory, beside what the terminal and the smallest program cost.
void AddStartRows(const Measures& measures, std::vector<Row>& rows) {
  // The gap between the two figures is what the viewer adds: 12.0 ms beside 2.0 ms for echo leaves
  // 10.0 ms.
  rows.push_back({Format("start to first complete frame (median of %d)", measures.frames.runs),
                  Format("%.1f ms", measures.frames.start_ms),
                  Format("/bin/echo's output: %.1f ms", measures.frames.echo_start_ms), ""});
  rows.push_back({Format("key to updated screen, F2/F1 (median of %d)", measures.frames.keys),
                  Format("%.2f ms", measures.frames.key_ms),
                  Format("terminal's echo: %.2f ms", measures.frames.echo_key_ms), ""});
  // VmHWM is the kernel's high-water mark of resident memory, so a short peak counts even if the
  // memory was given back later.
  rows.push_back({"peak memory (VmHWM of the viewer)", Kib(measures.memory.viewer_kib),
                  "/bin/cat: " + Kib(measures.memory.floor_kib), ""});
}

// The redraws and keys on the busy board, beside the idle one.
void AddBusyBoardRows(const Measures& measures, std::vector<Row>& rows) {
  // Indexed like the arrays in BoardResponse, so the order here has to stay the same as the order
  // in which MeasureResponse fills them.
  static const char* const kResponseScreens[3] = {"Main Screen", "Call Log", "Node Status"};
  const BoardResponse& busy = measures.busy_board;
  const BoardResponse& idle = measures.idle_board;
  // A redraw is due every second, so the 0.3 s in the limit column is the same bound as the 1.3 s
  // in the notes.
  for (int screen = 0; screen < 3; ++screen) {
    rows.push_back({Format("late redraws, %s at Refresh=1, busy board (%d s)",
                           kResponseScreens[screen], busy.seconds),
                    Format("%d of %d late, worst +%.0f ms", busy.late[screen], busy.redraws[screen],
                           busy.worst_ms[screen]),
                    "0 late (more than 0.3 s)",
                    Format("idle board: %d of %d, worst +%.0f ms", idle.late[screen],
                           idle.redraws[screen], idle.worst_ms[screen])});
  }
  // A second loop, so that the table keeps the redraws of all three screens together and lists the
  // keys after them.
  for (int screen = 0; screen < 3; ++screen) {
    rows.push_back(
        {Format("key to %s, busy board (%d keys)", kResponseScreens[screen], busy.keys),
         Format("median %.2f ms, p99 %.2f ms", busy.key_median_ms[screen], busy.key_p99_ms[screen]),
         "p99 < 20 ms",
         Format("idle board: median %.2f ms, p99 %.2f ms", idle.key_median_ms[screen],
                idle.key_p99_ms[screen])});
  }
  // One time for the whole burst and not per key: 500 ms would be 0.5 ms a key on average.
  rows.push_back({"1,000 keys at once to the screen of the last, busy board",
                  Format("%.0f ms", busy.stream_ms), "",
                  Format("idle board: %.0f ms", idle.stream_ms)});
}

// Keeps the order MeasurePauseTicks sorted by: the counts ascending, with the delay methods next
// to each other within a count.
void AddPauseRows(const Measures& measures, std::vector<Row>& rows) {
  for (const PauseFigures& pause : measures.pauses) {
    // ticks is the gain of the host's tick count, while wall_ticks is steady-clock time expressed
    // in ticks, so dividing by the ticks per second leads back to real time. Nine ticks of about
    // 5.49 hundredths are some 494 ms.
    rows.push_back({Format("PauseTicks(%d), %s (%d wait%s)", pause.count, pause.method.c_str(),
                           pause.iterations, pause.iterations == 1 ? "" : "s"),
                    Format("%.1f ticks (%.0f ms), CPU %s of it", pause.ticks,
                           pause.wall_ticks / platform::kTicksPerSecond * 1000,
                           Percent(pause.cpu_percent).c_str()),
                    pause.limit, ""});
  }
}

// How the figures are taken, then anything in them that calls for a look.
std::vector<std::string> Notes(const Measures& measures) {
  // Each entry is one printed line: "- " opens a point, two spaces continue it and "! " marks a
  // finding. Long sentences are split over entries by hand, so an edit may mean breaking the lines
  // anew.
  std::vector<std::string> notes;
  notes.push_back("How the figures are taken:");
  notes.push_back(
      "- CPU: /proc/PID/schedstat of the viewer over the wall time. The polling viewer is the");
  notes.push_back(
      "  same viewer with a polling wait: it polls the clock and a key check that does not");
  notes.push_back("  block, without pausing (bench/polling_viewer.cpp).");
  notes.push_back(
      "- Bytes: what the viewer wrote to the terminal. Cells: the 80x25 cells as libvterm shows");
  notes.push_back(
      "  them (character, colours, bold, blink, reverse) before and after. Refreshes are counted");
  // Prints the same figure that MeasureUnchangedRefresh was given, so that a reader can check its
  // number of refreshes.
  notes.push_back(
      Format("  from /proc/PID/io rchar: %.0f bytes read per drawing of the main screen.",
             measures.MainDraw().bytes_read));
  notes.push_back(
      "- Full repaint: SIGWINCH makes the viewer clear the terminal and draw every cell again,");
  notes.push_back("  what a program that does not track the terminal's contents sends each time.");
  notes.push_back(
      "- Bare wake: a process beside the viewer that only sleeps a second at a time in ppoll:");
  notes.push_back("  what the wake-ups alone cost here, the floor of a refresh every second.");
  notes.push_back(
      "  Wake and read the file: the same process, reading STATLOG.SL2 afresh after each wake");
  notes.push_back(
      "  (stat, open, fstat, a lock test, pread, close): the floor of a refresh that shows what");
  notes.push_back(
      "  the file holds now, its caches cold after a second's sleep. Drawing alone is a drawing");
  notes.push_back("  repeated at once, caches warm.");
  notes.push_back(
      "- Write calls: strace -y of the viewer over switches F1->F2->F3->F1; a frame is the");
  notes.push_back(
      "  write(2) calls to the terminal after a key is read, until the next key is read.");
  notes.push_back(
      "- Text output: start to end of the output into a pipe, read whole; cat in turns with it.");
  notes.push_back(
      "  Cat linked as orvane: the same copy, linked with the C++ library, ncursesw and tinfo as");
  notes.push_back("  orvane is (bench/linked_cat.cpp): the start-up no work of orvane's can save.");
  notes.push_back(
      "- Drawing: the real screens into the console model, POSIX file services, no terminal.");
  notes.push_back(
      "  Needs: one drawing's file-service calls replayed as bare system calls (stat, open,");
  notes.push_back("  pread at the position a seek set, close), timed the same way.");
  // Must agree with what AddDrawingRows printed. Taking a run without drawings from one with many
  // removes the calls made by the start of the program, which no drawing needs.
  notes.push_back(measures.draws.strace_problem.empty()
                      ? "  Makes: counted by strace -c -f, many drawings less none."
                      : "  Makes: no strace (" + measures.draws.strace_problem +
                            "), so the file-service calls, counted by a wrapper.");
  // The name and its colon are padded to 12 columns, which "Main Screen:" fills exactly. The line
  // for the system calls pads an empty string to the same width, so the lists stand under each
  // other.
  for (const ScreenDrawFigures& drawing : measures.draws.screens) {
    notes.push_back(Format("  %-12s file service: %s", (drawing.name + ":").c_str(),
                           Counted(drawing.file_calls).c_str()));
    // Left out when strace counted nothing, since an empty list would read as a drawing that makes
    // no calls.
    if (!drawing.system_calls.empty())
      notes.push_back(
          Format("  %-12s system calls: %s", "", Counted(drawing.system_calls).c_str()));
  }
  notes.push_back(
      "- Start and key: the limit is what the terminal alone costs (a program that prints one");
  notes.push_back("  word; the terminal echoing a typed key with no program between).");
  notes.push_back(
      "- Busy board: orvane-node-simulator --rate 0 on a board of 19 nodes, beside three viewers");
  notes.push_back(
      "  at Refresh=1 (one per screen); the idle board is the same without it. A redraw is seen");
  notes.push_back(
      "  when the viewer's read count rises (/proc/PID/io); late: more than 1.3 s after the last.");
  notes.push_back(
      "  Keys: F1, F2, F3 to the first viewer, each until its subtitle shows; then 1,000 F1/F2");
  notes.push_back("  at once, the last F3, until the node screen shows.");
  notes.push_back(
      "- PauseTicks(n): the host's tick count before and after; CPU is process time over wall");
  notes.push_back(
      "  time (Google Benchmark, fixed iterations; one process per delay method, side by side).");
  notes.push_back(
      "  The n ticks count from the clock's first change after the call, so n to n+1 ticks pass");
  notes.push_back(
      "  from the call; DOS time counts a tick as 5.5 hundredths, 0.14 % more than a tick.");
  // A full repaint draws again what is already shown, so the expected count is 0 and only another
  // one gets a line.
  for (const FullRepaint& repaint : measures.repaints)
    if (repaint.cells_changed != 0)
      notes.push_back(Format("! the full repaint of %s changed %d cells", repaint.screen.c_str(),
                             repaint.cells_changed));
  // Nothing has to be drawn while no refresh is due. Bytes sent then mean that the idle processor
  // figure contains drawing work.
  if (measures.idle.bytes_sent != 0)
    notes.push_back(
        Format("! %.0f bytes were sent while no refresh was due", measures.idle.bytes_sent));
  return notes;
}

// Takes the measures first and then formats them: each function given report.rows appends to it,
// so the order of the calls is the order of the table.
Report Run(int idle_seconds) {
  Report report;
  report.heading = {
      "Orvane benchmarks (make bench): orvane on a sample board from orvane-sample-bbs,",
      "in an 80x25 pseudo-terminal (xterm-256color, C.UTF-8) read by libvterm.", Machine()};
  const Measures measures = TakeMeasures(idle_seconds);
  AddProcessorRows(measures, report.rows);
  AddTerminalBytesRows(measures, report.rows);
  AddOutputRows(measures, report.rows);
  AddDrawingRows(measures, report.rows);
  AddStartRows(measures, report.rows);
  AddBusyBoardRows(measures, report.rows);
  AddPauseRows(measures, report.rows);
  report.notes = Notes(measures);
  // Capped at 10 s, so a long idle time does not stretch this step: 30 gives 10, 5 gives 5. It
  // receives the whole report and has to follow the assignment to report.notes, which would
  // replace any notes added earlier.
  AddWebRows(report, std::min(10, idle_seconds));
  return report;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  // The argument count is tested before argv is read. On the command line the directory comes
  // last, but DrawOnly takes it first. Arguments that fit neither this mode nor the next run the
  // whole table.
  if (argc == 5 && std::string(argv[1]) == "--draw-only")
    return bench::DrawOnly(argv[4], std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--node-writer")
    return bench::NodeWriter(argv[2], std::atoi(argv[3]));
  int idle_seconds = 30;
  if (const char* seconds = std::getenv("ORVANE_BENCH_SECONDS")) idle_seconds = std::atoi(seconds);
  // atoi gives 0 for text that is not a number, and the clamp makes that 1, so the times derived
  // from it are at least a second too.
  idle_seconds = std::clamp(idle_seconds, 1, 3600);
  try {
    // Run has to return before PrintReport starts, so when a measure throws, no part of the table
    // is printed.
    bench::PrintReport(bench::Run(idle_seconds), stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
