/*
 * Times the drawing of each screen in this process and finds what it asks of the file service and
 * the kernel. MeasureDraws starts the viewer once in the board's directory; for each screen it
 * puts CountingFiles in front of the file service, takes it away again to time plain drawings, and
 * has Replay repeat the recorded calls. Afterwards CountSystemCalls runs this same program under
 * strace in its DrawOnly mode. The screen number, 0 to 2, ties names, ScreenKind and results
 * together.
 */
#include "bench/draw_measures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "platform/dos_files.h"
#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "platform/services.h"
#include "viewer/main_loop.h"
#include "viewer/startup.h"

namespace bench {

namespace {

constexpr const char* kScreenNames[3] = {"Main Screen", "Call Log", "Node Status"};
constexpr int kStraceDraws = 200;

// Counts the calls made of the file service it stands in front of.
class CountingFiles : public platform::FileService {
 public:
  // The order is shared with kNames, and kOperations, being last, is the number of entries in the
  // arrays indexed by operation.
  enum Operation {
    kFindFirst,
    kOpen,
    kCreate,
    kClose,
    kSeek,
    kRead,
    kWrite,
    kSize,
    kTruncate,
    kLockRegionOnce,
    kOperations
  };
  static constexpr const char* kNames[kOperations] = {
      "FindFirst", "Open",  "Create", "Close",    "Seek",
      "Read",      "Write", "Size",   "Truncate", "LockRegionOnce"};

  // One call as made, for replaying it.
  struct Step {
    // Fields a call has no use for keep their defaults. A read carries no position, since Replay
    // works it out from the seeks and reads before it.
    Operation operation;
    std::string path;
    std::uint16_t handle = 0;
    std::int32_t position = 0;
    std::uint32_t count = 0;
  };

  // Keeps a reference, so the inner service has to outlive this object.
  explicit CountingFiles(platform::FileService& inner) : inner_(inner) {}

  std::array<long, kOperations> calls{};
  std::uint64_t bytes_read = 0;
  bool recording = false;
  std::vector<Step> steps;

  std::uint16_t FindFirst(std::string_view path, std::uint8_t mask,
                          platform::FoundFile& found) override {
    ++calls[kFindFirst];
    Record({kFindFirst, std::string(path)});
    return inner_.FindFirst(path, mask, found);
  }
  std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) override {
    ++calls[kOpen];
    std::uint16_t result = inner_.Open(path, mode, handle);
    // Recorded after the call, because the inner service fills in the handle.
    Record({kOpen, std::string(path), handle});
    return result;
  }
  std::uint16_t OpenAsAllowed(std::string_view path, std::uint8_t& mode,
                              std::uint16_t& handle) override {
    ++calls[kOpen];
    std::uint16_t result = inner_.OpenAsAllowed(path, mode, handle);
    Record({kOpen, std::string(path), handle});
    return result;
  }
  std::uint16_t Create(std::string_view path, std::uint16_t& handle) override {
    ++calls[kCreate];
    return inner_.Create(path, handle);
  }
  std::uint16_t Close(std::uint16_t handle) override {
    ++calls[kClose];
    Record({kClose, {}, handle});
    return inner_.Close(handle);
  }
  std::uint16_t Seek(std::uint16_t handle, std::int32_t position) override {
    ++calls[kSeek];
    Record({kSeek, {}, handle, position});
    return inner_.Seek(handle, position);
  }
  std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                     std::uint32_t& transferred) override {
    ++calls[kRead];
    Record({kRead, {}, handle, 0, count});
    std::uint16_t result = inner_.Read(handle, buffer, count, transferred);
    // Bytes that arrived, not bytes asked for: a read of 512 that meets the end of the file after
    // 100 adds 100.
    bytes_read += transferred;
    return result;
  }
  std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                      std::uint32_t& transferred) override {
    ++calls[kWrite];
    Record({kWrite, {}, handle, 0, count});
    return inner_.Write(handle, buffer, count, transferred);
  }
  std::uint16_t Size(std::uint16_t handle, std::int32_t& size) override {
    ++calls[kSize];
    Record({kSize, {}, handle});
    return inner_.Size(handle, size);
  }
  std::uint16_t Truncate(std::uint16_t handle) override {
    ++calls[kTruncate];
    Record({kTruncate, {}, handle});
    return inner_.Truncate(handle);
  }
  std::uint16_t LockRegionOnce(std::uint8_t subfunction, std::uint16_t handle, std::uint32_t offset,
                               std::uint32_t length) override {
    ++calls[kLockRegionOnce];
    Record({kLockRegionOnce, {}, handle});
    return inner_.LockRegionOnce(subfunction, handle, offset, length);
  }
  bool RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                  platform::RegionUse use) override {
    return inner_.RegionBusy(handle, offset, length, use);
  }

 private:
  void Record(Step step) {
    if (recording) steps.push_back(std::move(step));
  }

  platform::FileService& inner_;
};

// One drawing's file-service calls done again as bare system calls, the least a drawing must
// ask of the kernel: stat for the existence test, open, pread at the position a seek set (the
// seek itself costs nothing), close. False when a step has no such form or fails; the board's
// paths are host paths, so none should.
bool Replay(const std::vector<CountingFiles::Step>& steps, int& system_calls) {
  // One byte more than the largest block transfer, 65535. The contents are not looked at.
  static char buffer[1 << 16];
  // Both maps are keyed by the recorded handle: the kernel gives out its own descriptors here, and
  // pread leaves the file position alone, so it is kept by hand.
  std::map<std::uint16_t, int> descriptors;
  std::map<std::uint16_t, off_t> positions;
  system_calls = 0;
  bool ok = true;
  for (const CountingFiles::Step& step : steps) {
    struct stat status;
    switch (step.operation) {
      case CountingFiles::kFindFirst:
        ok = ok && stat(step.path.c_str(), &status) == 0;
        break;
      case CountingFiles::kOpen: {
        int descriptor = open(step.path.c_str(), O_RDWR | O_CLOEXEC);
        ok = ok && descriptor >= 0;
        descriptors[step.handle] = descriptor;
        positions[step.handle] = 0;
        break;
      }
      case CountingFiles::kSeek:
        positions[step.handle] = step.position;
        // Passes over the count below, so open, seek, read and close make three system calls.
        continue;
      case CountingFiles::kRead: {
        if (step.count > sizeof buffer) return false;
        ssize_t got = pread(descriptors[step.handle], buffer, step.count, positions[step.handle]);
        ok = ok && got >= 0;
        // A next read without a seek goes on where this one stopped.
        positions[step.handle] += got > 0 ? got : 0;
        break;
      }
      case CountingFiles::kSize:
        ok = ok && fstat(descriptors[step.handle], &status) == 0;
        break;
      case CountingFiles::kClose:
        ok = ok && close(descriptors[step.handle]) == 0;
        descriptors.erase(step.handle);
        break;
      default:
        // A recorded write, truncation or lock lands here; the data written and the range locked
        // are not among the steps.
        return false;
    }
    ++system_calls;
  }
  // Files the drawing kept open are closed but not counted, so that repeated replays do not use up
  // descriptors.
  for (const auto& [handle, descriptor] : descriptors) close(descriptor);
  return ok;
}

// Runs `body` in the board's directory, where the viewer finds orvane.ini and CONFIG.SL2.
template <typename Body>
void InDirectory(const std::filesystem::path& directory, Body body) {
  // The working directory belongs to the whole process, so the former one is put back on the
  // normal way out and in both handlers.
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  try {
    body();
  } catch (const platform::ProgramExit& exit) {
    // The ProgramExit becomes a runtime_error, which DrawOnly catches as a std::exception and
    // reports with the exit code in its text.
    std::filesystem::current_path(previous);
    throw std::runtime_error("the viewer ended with code " + std::to_string(exit.code) + " " +
                             exit.runtime_message);
  } catch (...) {
    std::filesystem::current_path(previous);
    throw;
  }
  std::filesystem::current_path(previous);
}

void Draw(int screen) {
  // This is the viewer's own loop state, and it stays changed after the call.
  viewer::Loop().CurrentScreen = static_cast<viewer::ScreenKind>(screen);
  viewer::DrawCurrentScreen(viewer::ProgramScreens());
}

// strace -c's summary: calls by system call name.
std::map<std::string, long> ReadStraceSummary(const std::filesystem::path& file) {
  std::map<std::string, long> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (words.size() < 5 || words.size() > 6 || words.back() == "total") continue;
    // A line of dashes can have the right number of words too, but does not begin with a figure.
    if (words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    // The errors column is blank when there were none, so a row has five or six words; the calls
    // are the fourth in both. A row "40.00 0.000123 6 20 read" adds 20 to read.
    calls[words.back()] += std::atol(words[3].c_str());
  }
  return calls;
}

std::string ThisProgram() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.string();
}

// System calls per drawing of `screen`: a run of many drawings less a run of none, each run
// counted by strace. Empty, with `problem` set, when strace is not there or fails.
Counts CountSystemCalls(const std::filesystem::path& board, int screen, std::string& problem) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    problem = "strace is not installed";
    return {};
  }
  std::string program = ThisProgram();
  // The process id keeps two benches running at once from sharing a summary.
  std::filesystem::path summary =
      std::filesystem::temp_directory_path() / ("orvane-bench-strace-" + std::to_string(getpid()));
  std::map<std::string, long> runs[2];
  // Both runs start the viewer, but the first draws nothing: its calls are the cost of starting
  // up, to be taken off the second.
  for (int run = 0; run < 2; ++run) {
    std::string command = "strace -f -c -o " + summary.string() + " -- " + program +
                          " --draw-only " + std::to_string(screen) + " " +
                          std::to_string(run == 0 ? 0 : kStraceDraws) + " " + board.string() +
                          " >/dev/null 2>&1";
    // strace hands on the exit status of the program it ran, so a 1 from DrawOnly ends here as
    // well.
    if (std::system(command.c_str()) != 0) {
      problem = "strace could not run the drawings";
      std::filesystem::remove(summary);
      return {};
    }
    runs[run] = ReadStraceSummary(summary);
  }
  std::filesystem::remove(summary);
  Counts counts;
  for (const auto& [name, calls] : runs[1]) {
    // With 1250 reads in the full run and 50 in the empty one, (1250 - 50) / 200 gives 6 per
    // drawing. A name missing from the empty run counts as 0 there.
    double per_draw = static_cast<double>(calls - runs[0][name]) / kStraceDraws;
    // 0.05 stands for 10 calls in 200 drawings; smaller and negative differences are dropped.
    if (per_draw >= 0.05) counts.emplace_back(name, per_draw);
  }
  return counts;
}

}  // namespace

DrawFigures MeasureDraws(const std::filesystem::path& board, int draws) {
  DrawFigures figures;
  // The host services have to be in place before the viewer starts and before Files() is asked for
  // the real service.
  platform::posix::InstallHostServices();
  InDirectory(board, [&] {
    viewer::StartViewer({});
    platform::FileService& real_files = platform::Files();
    for (int screen = 0; screen < 3; ++screen) {
      ScreenDrawFigures drawing;
      drawing.name = kScreenNames[screen];

      constexpr int kCountedDraws = 10;
      CountingFiles counting(real_files);
      platform::CurrentServices().files = &counting;
      for (int n = 0; n < kCountedDraws; ++n) {
        // The replay stands for one drawing, so the first alone is recorded while all ten are
        // counted.
        counting.recording = n == 0;
        Draw(screen);
      }
      // The wrapper comes out before the timing, so its work is not in the figures, and before its
      // scope ends, as the services hold a bare pointer to it.
      platform::CurrentServices().files = &real_files;
      for (int operation = 0; operation < CountingFiles::kOperations; ++operation) {
        if (counting.calls[operation] == 0) continue;
        double per_draw = static_cast<double>(counting.calls[operation]) / kCountedDraws;
        drawing.file_calls.emplace_back(CountingFiles::kNames[operation], per_draw);
        drawing.file_call_total += per_draw;
      }
      drawing.bytes_read = static_cast<double>(counting.bytes_read) / kCountedDraws;

      for (int n = 0; n < draws / 20 + 1; ++n) Draw(screen);  // caches warm, as on a refresh
      std::vector<double> times;
      times.reserve(static_cast<std::size_t>(draws));
      for (int n = 0; n < draws; ++n) {
        auto begin = std::chrono::steady_clock::now();
        Draw(screen);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                .count());
      }
      drawing.draws = draws;
      drawing.median_us = Median(times);
      drawing.p90_us = Percentile(times, 0.9);

      std::vector<double> replays;
      replays.reserve(static_cast<std::size_t>(draws));
      int system_calls = 0;
      bool replayed = true;
      // The first draws / 20 + 1 rounds warm up and their times are not kept. With 100 draws, n
      // from 0 to 5 is left out and 6 to 105 give 100 times. A failed replay ends the loop, and
      // needed_system_calls then keeps its -1.
      for (int n = 0; n < draws / 20 + 1 + draws && replayed; ++n) {
        auto begin = std::chrono::steady_clock::now();
        replayed = Replay(counting.steps, system_calls);
        if (n > draws / 20)
          replays.push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                  .count());
      }
      if (replayed) {
        drawing.needed_system_calls = system_calls;
        drawing.needed_median_us = Median(replays);
      }
      figures.screens.push_back(drawing);
    }
  });
  // Done once InDirectory has gone back, so that a relative board path means the same to the child
  // process, which changes into the board itself.
  for (int screen = 0; screen < 3; ++screen) {
    ScreenDrawFigures& drawing = figures.screens[static_cast<std::size_t>(screen)];
    drawing.system_calls = CountSystemCalls(board, screen, figures.strace_problem);
    for (const auto& [name, calls] : drawing.system_calls) drawing.system_call_total += calls;
  }
  return figures;
}

int DrawOnly(const std::filesystem::path& board, int screen, int count) {
  platform::posix::InstallHostServices();
  try {
    InDirectory(board, [&] {
      // A count of 0 still starts the viewer; CountSystemCalls takes that run as its baseline.
      viewer::StartViewer({});
      for (int n = 0; n < count; ++n) Draw(screen);
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace bench
