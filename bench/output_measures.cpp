/*
 * Runs programs and measures their output from outside, in two ways. For the calls per frame, the
 * viewer runs under strace in an emulated terminal and is sent function keys; once it has exited,
 * the trace is read line by line and cut into frames at the key reads. For the text output, the
 * viewer and two kinds of cat are each timed writing into a pipe that is read to its end. Both
 * throw when a run fails, but a missing strace is only reported in the result.
 */
#include "bench/output_measures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/bench_table.h"
#include "tests/e2e/terminal_harness.h"

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using e2e::Terminal;
using namespace std::chrono_literals;

// Indexed by function key number, so entry 0 is a filler. The spaces are part of the text looked
// for.
constexpr const char* kSubtitles[4] = {"", " Main Screen ", " Call Log ", " Node Status "};

// The path of a program on PATH; empty when there is none.
std::string OnPath(const std::string& program) {
  // command -v is built into the shell, so popen's shell is needed. The deleter closes the stream
  // on each return and is not called for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> found(
      popen(("command -v " + program + " 2>/dev/null").c_str(), "r"), pclose);
  char line[4096] = {};
  if (!found || std::fgets(line, sizeof line, found.get()) == nullptr) return {};
  std::string path = line;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

// One strace line's call and descriptor: "write(1</dev/pts/3>, ..." gives write and the path.
struct Call {
  std::string name, descriptor_path;
  long result = -1;
};

// The line write(1</dev/pts/3>, "ab", 2) = 2 gives write, /dev/pts/3 and 2. A line without a
// parenthesis gives an empty name, which matches no call.
Call ParseCall(const std::string& line) {
  Call call;
  std::size_t open = line.find('(');
  if (open == std::string::npos) return call;
  call.name = line.substr(0, open);
  std::size_t path = line.find('<', open), path_end = line.find('>', open);
  if (path != std::string::npos && path_end != std::string::npos && path < path_end)
    call.descriptor_path = line.substr(path + 1, path_end - path - 1);
  // strace pads the calls to a column before " = ".
  std::size_t equals = line.rfind(" = ");
  // The last " = " is the one before the result, as the quoted data may contain another. Without
  // one, result stays -1.
  if (equals != std::string::npos) call.result = std::atol(line.c_str() + equals + 3);
  return call;
}

bool IsTerminal(const std::string& path) {
  return path.rfind("/dev/pts/", 0) == 0 || path.rfind("/dev/tty", 0) == 0;
}

// The milliseconds from the start of `argv` in `directory` to the end of its output into a
// pipe, read whole; its output in `output` when given.
double TimedRun(const std::vector<std::string>& argv, const std::string& directory,
                std::string* output = nullptr) {
  int ends[2];
  // Close-on-exec keeps these two descriptors out of the program started; the dup2 copy on its
  // standard output does not carry the flag.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const Clock::time_point begin = Clock::now();
  pid_t pid = 0;
  int failed = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, the read loop would never see the end of the output.
  close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  char buffer[65536];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) continue;
    if (output) output->append(buffer, static_cast<std::size_t>(got));
  }
  // Taken before waitpid, so the child's exit after closing its output is not counted.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  close(ends[0]);
  int status = 0;
  // Comes after the pipe is drained: a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return ms;
}

}  // namespace

FrameWrites MeasureFrameWrites(const SampleBoard& board, int rounds) {
  FrameWrites figures;
  const std::string strace = OnPath("strace");
  if (strace.empty()) {
    figures.problem = "strace is not installed";
    return figures;
  }
  // An interval far longer than the run keeps timed redraws out of the frames counted.
  board.SetRefresh(30000);
  const std::filesystem::path trace =
      std::filesystem::temp_directory_path() /
      ("orvane-bench-writes-" + std::to_string(getpid()) + ".trace");
  {
    e2e::TerminalOptions options;
    options.working_directory = board.directory().string();
    Terminal viewer(
        strace,
        {"-qq", "-y", "-e", "trace=read,write,poll,ppoll", "-o", trace.string(), ORVANE_BINARY},
        options);
    if (!viewer.WaitForText(23, "<SPACEBAR>=Quit", 30s))
      throw std::runtime_error("the viewer under strace never drew its frame:\n" +
                               viewer.ScreenText());
    // Lets the start-up output end first, or its last writes would count towards the first key's
    // frame.
    viewer.ReadUntilQuiet(300ms);
    for (int round = 0; round < rounds; ++round) {
      for (int key : {2, 3, 1}) {
        viewer.SendFunctionKey(key);
        if (!viewer.WaitForText(3, kSubtitles[key]))
          throw std::runtime_error("a switch under strace did not show its screen");
        viewer.ReadUntilQuiet(100ms);
      }
    }
    // Quits the viewer, and its read also closes the last frame, which is recorded only when
    // another key is read.
    viewer.SendSpace();
    viewer.WaitForExit();
  }
  // A frame: the writes to the terminal after a key is read, until the next read of a key.
  std::vector<double> writes, polls, bytes;
  int frame_writes = 0, frame_polls = 0, polls_since_write = 0;
  long frame_bytes = 0;
  bool after_key = false;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const Call call = ParseCall(line);
    if (call.name == "read" && IsTerminal(call.descriptor_path) && call.result > 0) {
      // Start-up writes come before any key and are dropped. A key that arrives in several reads
      // still makes one frame, since a frame without writes is not recorded.
      if (after_key && frame_writes > 0) {
        writes.push_back(frame_writes);
        polls.push_back(frame_polls);
        bytes.push_back(static_cast<double>(frame_bytes));
      }
      after_key = true;
      frame_writes = frame_polls = polls_since_write = 0;
      frame_bytes = 0;
    } else if (call.name == "write" && IsTerminal(call.descriptor_path)) {
      // Polls count only between two writes: read, poll, write 100, poll, write 50, poll, read
      // gives 2 writes, 1 poll and 150 bytes.
      if (frame_writes > 0) frame_polls += polls_since_write;
      polls_since_write = 0;
      ++frame_writes;
      // A failed write counts as a call but adds no bytes.
      frame_bytes += std::max(0L, call.result);
    } else if (call.name == "poll" || call.name == "ppoll") {
      ++polls_since_write;
    }
  }
  std::filesystem::remove(trace);
  if (writes.empty()) throw std::runtime_error("no frame was seen under strace");
  figures.frames = static_cast<int>(writes.size());
  figures.median_writes = Median(writes);
  figures.most_writes = Percentile(writes, 1.0);
  figures.median_polls = Median(polls);
  figures.bytes_per_frame = Median(bytes);
  return figures;
}

TextOutput MeasureTextOutput(const SampleBoard& board, int runs) {
  TextOutput figures;
  figures.runs = runs;
  const std::string directory = board.directory().string();
  std::string text;
  TimedRun({ORVANE_BINARY, "/CALL"}, directory, &text);
  figures.bytes = text.size();
  const std::filesystem::path copy = board.directory() / "call-log.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // cat reads it.
  std::ofstream(copy, std::ios::binary) << text;
  std::vector<double> viewer, cat, linked;
  // Taking turns spreads a slow spell of the machine over all three.
  for (int run = 0; run < runs; ++run) {
    viewer.push_back(TimedRun({ORVANE_BINARY, "/CALL"}, directory));
    cat.push_back(TimedRun({"/bin/cat", copy.string()}, directory));
    linked.push_back(TimedRun({ORVANE_LINKED_CAT, copy.string()}, directory));
  }
  std::filesystem::remove(copy);
  figures.viewer_ms = Median(viewer);
  figures.cat_ms = Median(cat);
  figures.linked_cat_ms = Median(linked);
  return figures;
}

}  // namespace bench
