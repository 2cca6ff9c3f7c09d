// orvane-node-simulator: makes a BBS directory look busy, as if its nodes were running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

bool ParseNumber(std::string_view text, double low, double high, double& value) {
  if (text.empty() || text.size() > 30) return false;
  std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && value >= low && value <= high;
}

const tools::CommandLine line("orvane-node-simulator", kUsage);

}  // namespace

int main(int argc, char** argv) {
  tools::SimulatorOptions options;
  std::string directory;
  double rate = 2, seconds = 0, parent = 0;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view text = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
    double number = 0;
    if (arg == "--nodes") {
      if (!ParseNumber(text, 1, 250, number) || number != static_cast<int>(number)) {
        return line.Fail("--nodes needs a whole number from 1 to 250");
      }
      options.nodes = static_cast<int>(number);
      ++i;
    } else if (arg == "--rate") {
      if (!ParseNumber(text, 0, 1e6, rate)) return line.Fail("--rate needs a number of events");
      ++i;
    } else if (arg == "--seconds") {
      if (!ParseNumber(text, 0, 1e9, seconds)) return line.Fail("--seconds needs a number");
      ++i;
    } else if (arg == "--parent") {
      if (!ParseNumber(text, 1, 2147483647, parent) || parent != static_cast<int>(parent)) {
        return line.Fail("--parent needs a process id");
      }
      ++i;
    } else if (arg == "--seed") {
      if (!ParseNumber(text, 0, 1e15, number) ||
          number != static_cast<double>(static_cast<long long>(number))) {
        return line.Fail("--seed needs a whole number");
      }
      options.seed = static_cast<std::uint64_t>(number);
      ++i;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--lockless") {
      options.lockless = true;
    } else if (std::optional<int> end = line.Other(arg, directory)) {
      return *end;
    }
  }
  if (directory.empty()) return line.Fail("which directory?");

  // The nodes of a BBS run in its home directory, so that a directory left empty in
  // CONFIG.SL2 means this one.
  std::error_code error;
  std::filesystem::current_path(directory, error);
  if (error) {
    std::fprintf(stderr, "orvane-node-simulator: %s: %s\n", directory.c_str(),
                 error.message().c_str());
    return 1;
  }
  // CONFIG.SL2 in the working directory, under whatever letter case it has there.
  std::string config =
      platform::posix::FindIgnoringCase("", std::string(bbslib::board_file::kConfig));
  if (config.empty()) {
    std::fprintf(stderr, "orvane-node-simulator: no CONFIG.SL2 in %s\n", directory.c_str());
    return 1;
  }

  platform::posix::InstallHostServices();
  // A node that takes no locks under an emulator that ignores them also reads and writes
  // through everyone else's.
  static platform::posix::PosixFileService lockless_files;
  if (options.lockless) {
    lockless_files.IgnoreForeignLocks();
    platform::CurrentServices().files = &lockless_files;
  }
  platform::InstallSignalHandlers();
  const auto started = std::chrono::steady_clock::now();
  if (verbose) {
    options.log = [started](const std::string& line) {
      double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::printf("%9.3f %s\n", at, line.c_str());
      std::fflush(stdout);
    };
  }
  tools::NodeSimulator simulator(options);
  std::string message;
  if (!simulator.Start(config, message)) {
    std::fprintf(stderr, "orvane-node-simulator: %s\n", message.c_str());
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 0.0));
  const bool limited = seconds > 0;
  const auto deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto next_event = Clock::now();
  auto next_parent_check = Clock::now();
  const char* why = "";
  for (;;) {
    auto now = Clock::now();
    if (platform::SignalPending()) {
      why = "signal";
      break;
    }
    if (limited && now >= deadline) {
      why = "time";
      break;
    }
    if (parent > 0 && now >= next_parent_check) {
      if (!platform::ProcessExists(static_cast<int>(parent))) {
        why = "parent gone";
        break;
      }
      next_parent_check = now + kParentCheckInterval;
    }
    if (now >= next_event) {
      simulator.Step();
      next_event += interval;
      // After a stall (a suspended process, a slow disk) carry on at the rate, not in a burst.
      if (next_event + std::chrono::seconds(1) < now) next_event = now;
      continue;
    }
    auto wake = std::min({next_event, now + kLongestSleep});
    if (limited) wake = std::min(wake, deadline);
    std::this_thread::sleep_until(wake);
  }
  const tools::SimulatorCounts& counts = simulator.counts();
  std::fprintf(stderr,
               "orvane-node-simulator: stopped (%s) after %d events: %d calls, %d new users, "
               "%d updates, %d given up, %d waits for a lock\n",
               why, counts.events, counts.calls, counts.new_users, counts.updates,
               counts.skipped_updates, counts.lock_waits);
  return 0;
}
