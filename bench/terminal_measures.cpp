/*
 * Runs the viewer on a generated sample board inside a pseudo-terminal and takes figures for start
 * and key times, idle processor use, the cost of a refresh, bytes sent per screen change and peak
 * memory. A measure first writes the refresh interval into the board's settings, then starts the
 * viewer, waits for its complete frame and lets output settle before the first reading. Figures
 * are differences between two readings of a counter (clock, scheduler time, bytes received) or of
 * the emulator's cells. Plain programs such as echo, cat and a bare sleeping child are measured as
 * floors to compare with. Failed waits mostly throw, so a broken run ends instead of giving a
 * figure.
 */
#include "bench/terminal_measures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "bench/bench_table.h"
#include "platform/cp437.h"
#include "tests/e2e/terminal_harness.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using e2e::ScreenCell;
using e2e::Terminal;
using namespace std::chrono_literals;

// Long enough that no refresh falls due while a figure is taken.
constexpr int kNoRefreshSeconds = 30000;

// Both tables are indexed by function key number, 1 to 3, so index 0 only fills the gap. The
// spaces around a subtitle are part of the text that Press looks for.
constexpr const char* kSubtitles[4] = {"", " Main Screen ", " Call Log ", " Node Status "};
constexpr const char* kScreenNames[4] = {"", "Main Screen", "Call Log", "Node Status"};

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Processor time a process has used: the scheduler's nanoseconds.
double CpuSeconds(pid_t pid) {
  // The first number in schedstat is the time spent on a processor, in nanoseconds. There is no
  // fallback to the coarser clock ticks of /proc/PID/stat: a refresh costs too little to show in
  // them.
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  if (!(schedstat >> nanoseconds)) throw std::runtime_error("no /proc/PID/schedstat");
  return nanoseconds / 1e9;
}

// A field of /proc/PID/status or /proc/PID/io: "Name: value".
double ProcField(pid_t pid, const char* file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + ":") == 0)
      return std::atof(line.c_str() + name.size() + 1);
  throw std::runtime_error("no " + name + " in /proc/PID/" + file);
}

// The board is handed over only as the working directory; the program gets no arguments. Call
// SetRefresh before this, as every measure here does.
std::unique_ptr<Terminal> StartViewer(const SampleBoard& board,
                                      const std::string& program = ORVANE_BINARY) {
  e2e::TerminalOptions options;
  options.working_directory = board.directory().string();
  return std::make_unique<Terminal>(program, std::vector<std::string>{}, options);
}

bool FrameComplete(const Terminal& terminal) {
  return terminal.RowText(23).find("<SPACEBAR>=Quit") != std::string::npos;
}

void WaitForFrame(Terminal& terminal) {
  if (!terminal.WaitUntil([&] { return FrameComplete(terminal); }))
    throw std::runtime_error("the viewer never drew its frame:\n" + terminal.ScreenText());
}

// Read everything wanted from /proc before calling this, since those entries go away with the
// process.
void Quit(Terminal& terminal) {
  terminal.SendSpace();
  terminal.WaitForExit();
}

// The 80x25 cells as the emulator shows them.
std::vector<ScreenCell> Cells(const Terminal& terminal) {
  // Row by row, so the cell at a row and column has index (row - 1) * 80 + column - 1. Compare
  // pairs two such lists by index and needs both to be the same length.
  std::vector<ScreenCell> cells;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) cells.push_back(terminal.At(column, row));
  return cells;
}

// Attributes count as well as the character: a space that only changes its background is a changed
// cell.
bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.character == b.character && a.foreground == b.foreground &&
         a.background == b.background && a.bold == b.bold && a.blink == b.blink &&
         a.reverse == b.reverse;
}

// glyph_bytes is the UTF-8 length of the new characters alone, without cursor moves or colours. If
// one cell becomes "A" and another a double rule (U+2550), that is 2 cells and 1 + 3 = 4 bytes.
struct CellChange {
  int cells = 0;
  std::size_t glyph_bytes = 0;
};

CellChange Compare(const std::vector<ScreenCell>& before, const std::vector<ScreenCell>& after) {
  CellChange change;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (SameCell(before[i], after[i])) continue;
    ++change.cells;
    std::string glyph;
    platform::AppendUtf8(glyph, after[i].character);
    change.glyph_bytes += glyph.size();
  }
  return change;
}

// Takes keys 1 to 3. If the screen asked for is already up, its subtitle matches before the viewer
// has answered, so a timed press must ask for a different screen.
void Press(Terminal& terminal, int key) {
  terminal.SendFunctionKey(key);
  if (!terminal.WaitForText(3, kSubtitles[key]))
    throw std::runtime_error(std::string("F") + std::to_string(key) + " did not show the" +
                             kSubtitles[key] + "screen:\n" + terminal.ScreenText());
}

// A process that does nothing but wake once a second, in the wait the viewer sleeps in: what
// the wake-ups of a refresh every second cost by themselves on this machine. Given a file, it
// also reads it afresh after each wake, as a drawing must (looked up, opened, tested for a
// lock, read, closed): the floor of a refresh that shows what the file holds now.
class BareWaker {
 public:
  explicit BareWaker(const std::string& reread = "") : pid_(fork()) {
    // The parent returns here, and so does a failed fork with pid_ at -1, which the caller has to
    // test. The child never leaves this constructor: it loops until the signal set on the next
    // line kills it when its parent dies.
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    static char bytes[1 << 16];
    for (;;) {
      const timespec second{1, 0};
      ppoll(nullptr, 0, &second, nullptr);
      if (reread.empty()) continue;
      struct stat status;
      if (stat(reread.c_str(), &status) != 0) continue;
      int descriptor = open(reread.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (descriptor < 0) continue;
      // The empty braces matter: F_OFD_GETLK demands a zero l_pid, and zero l_whence and l_start
      // mean from the start of the file. The request only asks about a lock and takes none.
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_len = status.st_size;
      if (fstat(descriptor, &status) == 0 && fcntl(descriptor, F_OFD_GETLK, &lock) == 0)
        (void)!pread(descriptor, bytes, sizeof bytes, 0);
      close(descriptor);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace

SampleBoard::SampleBoard(int nodes) {
  // The process number keeps concurrent runs apart and the counter keeps boards within one run
  // apart. Anything left under the same name by an earlier process is removed first.
  static int boards = 0;
  directory_ = std::filesystem::temp_directory_path() /
               ("orvane-bench-" + std::to_string(getpid()) + "-" + std::to_string(++boards));
  std::filesystem::remove_all(directory_);
  std::string command = std::string(ORVANE_SAMPLE_BBS) + " " + directory_.string() +
                        (nodes > 0 ? " --nodes " + std::to_string(nodes) : "") + " >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("orvane-sample-bbs failed");
  // Kept as the generator wrote it, in binary so that the CR LF line ends survive; SetRefresh
  // starts from this copy each time.
  std::ifstream in(directory_ / "orvane.ini", std::ios::binary);
  ini_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SampleBoard::~SampleBoard() {
  std::error_code ignored;
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the program.
  std::filesystem::remove_all(directory_, ignored);
}

void SampleBoard::SetRefresh(int seconds) const {
  std::string ini = ini_;
  std::string refresh = "Refresh=" + std::to_string(seconds);
  std::size_t at = ini.find("\nRefresh=");
  if (at == std::string::npos) {
    ini += "[General]\r\n" + refresh + "\r\n";
  } else {
    // Replaces from after the line feed up to the carriage return, leaving both in place. With the
    // line feed at 10 and "Refresh=5" at 11 to 19, the carriage return is at 20 and 20 - 10 - 1 =
    // 9 characters go.
    ini.replace(at + 1, ini.find('\r', at) - at - 1, refresh);
  }
  std::ofstream(directory_ / "orvane.ini", std::ios::binary) << ini;
}

Frames MeasureFrames(const SampleBoard& board) {
  Frames frames;
  frames.runs = 10;
  frames.keys = 30;
  board.SetRefresh(kNoRefreshSeconds);

  std::vector<double> starts, echo_starts;
  for (int run = 0; run < frames.runs; ++run) {
    Clock::time_point begin = Clock::now();
    std::unique_ptr<Terminal> viewer = StartViewer(board);
    WaitForFrame(*viewer);
    starts.push_back(Milliseconds(Clock::now() - begin));
    Quit(*viewer);

    begin = Clock::now();
    Terminal echo("/bin/echo", {"ready"});
    if (!echo.WaitForText(1, "ready")) throw std::runtime_error("/bin/echo showed nothing");
    echo_starts.push_back(Milliseconds(Clock::now() - begin));
    echo.WaitForExit();
  }
  frames.start_ms = Median(starts);
  frames.echo_start_ms = Median(echo_starts);

  // F2 and F1 in turn: the subtitle on the rule of row 3 changes.
  std::vector<double> keys;
  {
    std::unique_ptr<Terminal> viewer = StartViewer(board);
    WaitForFrame(*viewer);
    viewer->ReadUntilQuiet(300ms);
    for (int n = 1; n <= frames.keys; ++n) {
      // n = 1 sends F2 and n = 2 sends F1, so each press changes the screen as long as the viewer
      // does not start on the call log.
      int key = n % 2 ? 2 : 1;
      Clock::time_point begin = Clock::now();
      Press(*viewer, key);
      keys.push_back(Milliseconds(Clock::now() - begin));
      // Outside the timed part: it drains the rest of this drawing so that it does not count
      // towards the next key.
      viewer->ReadUntilQuiet(50ms);
    }
    Quit(*viewer);
  }
  frames.key_ms = Median(keys);

  // The terminal's own echo of a typed key: the way there and back, with no program between.
  std::vector<double> echoes;
  {
    Terminal cat("/bin/cat", {});
    cat.Send("x");
    if (!cat.WaitUntil([&] { return cat.At(1, 1).character == U'x'; }))
      throw std::runtime_error("the terminal did not echo");
    // The first x took column 1, so letter n lands in column n + 1, the 30th in column 31 of the
    // same row. No line end is sent, so cat has no line to copy and what appears is the terminal's
    // echo.
    for (int n = 1; n <= frames.keys; ++n) {
      char letter = static_cast<char>('a' + n % 26);
      Clock::time_point begin = Clock::now();
      cat.Send(std::string(1, letter));
      if (!cat.WaitUntil([&] { return cat.At(n + 1, 1).character == char32_t(letter); }))
        throw std::runtime_error("the terminal did not echo");
      echoes.push_back(Milliseconds(Clock::now() - begin));
    }
  }
  frames.echo_key_ms = Median(echoes);
  return frames;
}

// A refresh_seconds of 0 or less means no refresh within the measurement. percent is of one core:
// 0.006 processor seconds over 30 seconds gives 0.02. bytes_sent is the total for the whole time,
// not per refresh.
CpuFigures MeasureIdle(const SampleBoard& board, const std::string& program, int refresh_seconds,
                       int seconds) {
  board.SetRefresh(refresh_seconds > 0 ? refresh_seconds : kNoRefreshSeconds);
  std::unique_ptr<Terminal> viewer = StartViewer(board, program);
  WaitForFrame(*viewer);
  viewer->ReadFor(500ms);
  std::size_t bytes_before = viewer->BytesReceived();
  double cpu_before = CpuSeconds(viewer->pid());
  Clock::time_point begin = Clock::now();
  viewer->ReadFor(std::chrono::seconds(seconds));
  double cpu = CpuSeconds(viewer->pid()) - cpu_before;
  double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  CpuFigures figures;
  figures.seconds = seconds;
  figures.cpu_seconds = cpu;
  figures.percent = 100.0 * cpu / wall;
  figures.bytes_sent = static_cast<double>(viewer->BytesReceived() - bytes_before);
  Quit(*viewer);
  return figures;
}

UnchangedRefresh MeasureUnchangedRefresh(const SampleBoard& board, int seconds,
                                         double bytes_read_per_refresh) {
  board.SetRefresh(1);
  std::unique_ptr<Terminal> viewer = StartViewer(board);
  WaitForFrame(*viewer);
  viewer->ReadFor(500ms);  // between two refreshes
  std::vector<ScreenCell> before = Cells(*viewer);
  // Both children run beside the viewer through the same window, so the load of the machine bears
  // on all three percentages alike.
  BareWaker waker;
  BareWaker rereader((board.directory() / "STATLOG.SL2").string());
  if (waker.pid() < 0 || rereader.pid() < 0)
    throw std::runtime_error("cannot start the bare waker");
  std::size_t bytes_before = viewer->BytesReceived();
  double cpu_before = CpuSeconds(viewer->pid());
  double waker_before = CpuSeconds(waker.pid());
  double rereader_before = CpuSeconds(rereader.pid());
  double read_before = ProcField(viewer->pid(), "io", "rchar");
  Clock::time_point begin = Clock::now();
  viewer->ReadFor(std::chrono::seconds(seconds));
  double cpu = CpuSeconds(viewer->pid()) - cpu_before;
  double waker_cpu = CpuSeconds(waker.pid()) - waker_before;
  double rereader_cpu = CpuSeconds(rereader.pid()) - rereader_before;
  double read = ProcField(viewer->pid(), "io", "rchar") - read_before;
  double wall = std::chrono::duration<double>(Clock::now() - begin).count();

  UnchangedRefresh figures;
  figures.seconds = seconds;
  figures.cpu_percent = 100.0 * cpu / wall;
  figures.bare_wake_percent = 100.0 * waker_cpu / wall;
  figures.reread_wake_percent = 100.0 * rereader_cpu / wall;
  // The viewer's refreshes are not seen directly but worked out from the bytes it read, rounded to
  // the nearest: 301000 read at 10000 each is 30.1, plus 0.5 and cut to 30. With no bytes per
  // refresh given the count is 0, and bytes_per_refresh then holds the whole total.
  figures.refreshes =
      bytes_read_per_refresh > 0 ? static_cast<int>(read / bytes_read_per_refresh + 0.5) : 0;
  double bytes = static_cast<double>(viewer->BytesReceived() - bytes_before);
  figures.bytes_per_refresh = bytes / std::max(1, figures.refreshes);
  // Compares only the first and last pictures; a cell that changed and changed back is not
  // counted.
  figures.cells_changed = Compare(before, Cells(*viewer)).cells;
  Quit(*viewer);
  return figures;
}

void MeasureSwitches(const SampleBoard& board, int rounds, std::vector<Switch>& switches,
                     std::vector<FullRepaint>& repaints, Memory& memory) {
  board.SetRefresh(kNoRefreshSeconds);
  std::unique_ptr<Terminal> viewer = StartViewer(board);
  WaitForFrame(*viewer);
  viewer->ReadUntilQuiet(300ms);

  switches.clear();
  for (int key = 1; key <= 3; ++key) {
    Switch change;
    change.from_key = key;
    // Gives 1 to 2, 2 to 3 and 3 to 1. The cycle closes, so each round starts on the screen where
    // the last one ended; the first round relies on the viewer starting on the main screen.
    change.to_key = key % 3 + 1;
    change.from = kScreenNames[change.from_key];
    change.to = kScreenNames[change.to_key];
    switches.push_back(change);
  }
  for (int round = 0; round < rounds; ++round) {
    for (Switch& change : switches) {
      std::vector<ScreenCell> before = Cells(*viewer);
      std::size_t bytes_before = viewer->BytesReceived();
      Press(*viewer, change.to_key);
      // Byte counts are cut at this silence. A shorter wait could leave the tail of one drawing to
      // be counted in the next switch.
      viewer->ReadUntilQuiet(300ms);
      change.bytes.push_back(static_cast<double>(viewer->BytesReceived() - bytes_before));
      CellChange cells = Compare(before, Cells(*viewer));
      // Bytes are kept for each round, but the cells and glyph bytes are overwritten and end up as
      // those of the last round.
      change.cells_changed = cells.cells;
      change.glyph_bytes = cells.glyph_bytes;
    }
  }

  // A full repaint: a resize makes the viewer clear the terminal and draw every cell again.
  repaints.clear();
  for (int key = 1; key <= 3; ++key) {
    Press(*viewer, key);
    viewer->ReadUntilQuiet(300ms);
    std::vector<ScreenCell> before = Cells(*viewer);
    std::size_t bytes_before = viewer->BytesReceived();
    viewer->Signal(SIGWINCH);
    // Waits for the first byte of the repaint, because the terminal is quiet already and
    // ReadUntilQuiet alone could return before the viewer reacts.
    viewer->WaitUntil([&] { return viewer->BytesReceived() > bytes_before; }, 5s);
    viewer->ReadUntilQuiet(300ms);
    FullRepaint repaint;
    repaint.screen = kScreenNames[key];
    repaint.bytes = static_cast<double>(viewer->BytesReceived() - bytes_before);
    repaint.cells_changed = Compare(before, Cells(*viewer)).cells;
    repaints.push_back(repaint);
  }

  // The peak of resident memory, read last so that it covers all three screens and their repaints,
  // and before Quit while the process still exists.
  memory.viewer_kib = ProcField(viewer->pid(), "status", "VmHWM");
  Quit(*viewer);

  // The terminal echoes a line by itself; only the second copy shows that cat runs.
  Terminal cat("/bin/cat", {});
  cat.Send("x\r");
  if (!cat.WaitUntil([&] { return cat.At(1, 2).character == U'x'; }))
    throw std::runtime_error("cat did not copy its line");
  memory.floor_kib = ProcField(cat.pid(), "status", "VmHWM");
}

}  // namespace bench
