// orvane-node-simulator: makes a BBS directory look busy, as if its nodes were running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bbslib/board_files.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_services.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/signals.h"
#include "tools/command_line.h"
#include "tools/node_simulator.h"

namespace {

constexpr const char kUsage[] =
    "Usage: orvane-node-simulator DIR [--nodes N] [--rate PER_SECOND] [--seconds S]\n"
    "                                 [--parent PID] [--seed N] [--lockless] [--verbose]\n"
    "Acts like the running nodes of the BBS whose CONFIG.SL2 is in DIR: callers log in and\n"
    "off, nodes change state, calls go into LOG.SL2, counters rise in STATLOG.SL2.\n"
    "  --nodes N       nodes to simulate, 1 to 250 (default: NodeCount of CONFIG.SL2)\n"
    "  --rate R        events per second over all nodes (default 2; 0: as fast as it can)\n"
    "  --seconds S     stop after S seconds (default: run until stopped)\n"
    "  --parent PID    stop when process PID is gone\n"
    "  --seed N        another run of events (default 1)\n"
    "  --lockless      take no region locks, as a node under an emulator that ignores them\n"
    "  --verbose       one line per event on standard output\n"
    "It stops on SIGTERM, SIGINT and SIGHUP, never in the middle of a write.\n";

constexpr auto kLongestSleep = std::chrono::milliseconds(50);
constexpr auto kParentCheckInterval = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

const tools::CommandLine line("orvane-node-simulator", kUsage);

// What the command line asks for.
struct Run {
  tools::SimulatorOptions simulator;
  std::string directory;
  double rate = 2;     // events per second; 0: as fast as it can
  double seconds = 0;  // 0: until stopped
  int parent = 0;      // 0: none to watch
  bool verbose = false;
};

// The run the command line asks for, or the exit code when it ends the program.
std::optional<int> ParseCommandLine(int argc, char** argv, Run& run) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The option's value, read as a number or a whole number from low to high.
    auto number = [&](double low, double high, double& value) {
      std::optional<std::string_view> text = tools::CommandLine::Value(argc, argv, i);
      return text && tools::ParseNumber(*text, low, high, value);
    };
    auto whole = [&](double low, double high, double& value) {
      std::optional<std::string_view> text = tools::CommandLine::Value(argc, argv, i);
      return text && tools::ParseWholeNumber(*text, low, high, value);
    };
    double value = 0;
    if (arg == "--nodes") {
      if (!whole(1, 250, value)) return line.Fail("--nodes needs a whole number from 1 to 250");
      run.simulator.nodes = static_cast<int>(value);
    } else if (arg == "--rate") {
      if (!number(0, 1e6, run.rate)) return line.Fail("--rate needs a number of events");
    } else if (arg == "--seconds") {
      if (!number(0, 1e9, run.seconds)) return line.Fail("--seconds needs a number");
    } else if (arg == "--parent") {
      if (!whole(1, 2147483647, value)) return line.Fail("--parent needs a process id");
      run.parent = static_cast<int>(value);
    } else if (arg == "--seed") {
      if (!whole(0, 1e15, value)) return line.Fail("--seed needs a whole number");
      run.simulator.seed = static_cast<std::uint64_t>(value);
    } else if (arg == "--verbose") {
      run.verbose = true;
    } else if (arg == "--lockless") {
      run.simulator.lockless = true;
    } else if (std::optional<int> end = line.Other(arg, run.directory)) {
      return end;
    }
  }
  if (run.directory.empty()) return line.Fail("which directory?");
  return std::nullopt;
}

// Makes the board's directory the working one, as the nodes of a BBS run in its home directory
// (so that a directory left empty in CONFIG.SL2 means this one), and finds CONFIG.SL2 there
// under whatever letter case it has. Empty, with the reason told, when either fails.
std::string EnterBoard(const std::string& directory) {
  std::error_code error;
  std::filesystem::current_path(directory, error);
  if (error) {
    std::fprintf(stderr, "orvane-node-simulator: %s: %s\n", directory.c_str(),
                 error.message().c_str());
    return {};
  }
  std::string config =
      platform::posix::FindIgnoringCase("", std::string(bbslib::board_file::kConfig));
  if (config.empty())
    std::fprintf(stderr, "orvane-node-simulator: no CONFIG.SL2 in %s\n", directory.c_str());
  return config;
}

void InstallServices(bool lockless) {
  platform::posix::InstallHostServices();
  // A node that takes no locks under an emulator that ignores them also reads and writes
  // through everyone else's.
  static platform::posix::PosixFileService lockless_files;
  if (lockless) {
    lockless_files.IgnoreForeignLocks();
    platform::CurrentServices().files = &lockless_files;
  }
  platform::InstallSignalHandlers();
}

// One line per event on standard output, stamped with the seconds since the start.
std::function<void(const std::string&)> EventLog(Clock::time_point started) {
  return [started](const std::string& event) {
    double at = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%9.3f %s\n", at, event.c_str());
    std::fflush(stdout);
  };
}

// Steps the simulator at the run's rate until a signal, the run's time or the parent's end
// stops it; what stopped it.
const char* StepUntilStopped(tools::NodeSimulator& simulator, const Run& run,
                             Clock::time_point started) {
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(run.rate > 0 ? 1.0 / run.rate : 0.0));
  const bool limited = run.seconds > 0;
  const auto deadline = started + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(run.seconds));
  auto next_event = Clock::now();
  auto next_parent_check = Clock::now();
  for (;;) {
    auto now = Clock::now();
    if (platform::SignalPending()) return "signal";
    if (limited && now >= deadline) return "time";
    if (run.parent > 0 && now >= next_parent_check) {
      if (!platform::ProcessExists(run.parent)) return "parent gone";
      next_parent_check = now + kParentCheckInterval;
    }
    if (now >= next_event) {
      if (!simulator.Step()) return "board written anew";
      next_event += interval;
      // After a stall (a suspended process, a slow disk) carry on at the rate, not in a burst.
      if (next_event + std::chrono::seconds(1) < now) next_event = now;
      continue;
    }
    auto wake = std::min({next_event, now + kLongestSleep});
    if (limited) wake = std::min(wake, deadline);
    std::this_thread::sleep_until(wake);
  }
}

void ReportStop(const char* why, const tools::SimulatorCounts& counts) {
  std::fprintf(stderr,
               "orvane-node-simulator: stopped (%s) after %d events: %d calls, %d new users, "
               "%d updates, %d given up, %d waits for a lock\n",
               why, counts.events, counts.calls, counts.new_users, counts.updates,
               counts.skipped_updates, counts.lock_waits);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  if (std::optional<int> end = ParseCommandLine(argc, argv, run)) return *end;
  std::string config = EnterBoard(run.directory);
  if (config.empty()) return 1;
  InstallServices(run.simulator.lockless);
  const Clock::time_point started = Clock::now();
  if (run.verbose) run.simulator.log = EventLog(started);

  tools::NodeSimulator simulator(run.simulator);
  std::string message;
  if (!simulator.Start(config, message)) {
    std::fprintf(stderr, "orvane-node-simulator: %s\n", message.c_str());
    return 1;
  }
  const char* why = StepUntilStopped(simulator, run, started);
  if (!simulator.stop_reason().empty()) {
    std::fprintf(stderr, "orvane-node-simulator: %s\n", simulator.stop_reason().c_str());
  }
  ReportStop(why, simulator.counts());
  return simulator.stop_reason().empty() ? 0 : 1;
}
