// Terminal benchmarks, measured on real programs in a pseudo-terminal read by a terminal
// emulator: CPU used while idle between refreshes, bytes a refresh that changes nothing sends,
// time from start to the first complete frame, and from a key to the updated screen.
//
// ORVANE_BENCH_SECONDS sets how long the idle CPU is measured (default 30).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/terminal_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::Terminal;
using e2e::TerminalOptions;

// A program to measure: how to start it, how to see that its screen is complete, and a key
// that changes the screen with the condition that shows the change.
struct Subject {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::string working_directory;
  std::function<std::vector<std::string>(int refresh_ms)> refresh_arguments;
  std::function<void(int refresh_ms)> prepare_refresh;  // for programs that read it from a file
  std::function<bool(const Terminal&)> frame_complete;
  std::function<void(Terminal&, int n)> press_key;
  std::function<bool(const Terminal&, int n)> key_shown;
  std::function<void(Terminal&)> quit;
};

struct Row {
  std::string measure, result, target;
};

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// CPU time a process has used: the scheduler's nanoseconds when the kernel keeps them.
double CpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  if (schedstat >> nanoseconds) return nanoseconds / 1e9;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t after_name = line.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : line.substr(after_name + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return 0;
  double ticks = std::stod(fields[11]) + std::stod(fields[12]);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::unique_ptr<Terminal> Start(const Subject& subject, std::vector<std::string> arguments) {
  TerminalOptions options;
  options.working_directory = subject.working_directory;
  return std::make_unique<Terminal>(subject.program, arguments, options);
}

std::vector<Row> Measure(const Subject& subject, int idle_seconds) {
  std::vector<Row> rows;
  auto arguments_with_refresh = [&](int refresh_ms) {
    if (subject.prepare_refresh) subject.prepare_refresh(refresh_ms);
    std::vector<std::string> arguments = subject.arguments;
    if (subject.refresh_arguments) {
      std::vector<std::string> more = subject.refresh_arguments(refresh_ms);
      arguments.insert(arguments.end(), more.begin(), more.end());
    }
    return arguments;
  };

  // Start to first complete frame.
  std::vector<double> starts;
  for (int run = 0; run < 10; ++run) {
    Clock::time_point begin = Clock::now();
    std::unique_ptr<Terminal> terminal = Start(subject, arguments_with_refresh(10000));
    if (!terminal->WaitUntil([&] { return subject.frame_complete(*terminal); })) {
      rows.push_back({"start to first complete frame", "never drew its frame", ""});
      return rows;
    }
    starts.push_back(Milliseconds(Clock::now() - begin));
    subject.quit(*terminal);
    terminal->WaitForExit();
  }
  rows.push_back(
      {"start to first complete frame (median of 10)", Format("%.1f ms", Median(starts)), ""});

  // Key to updated screen.
  {
    std::unique_ptr<Terminal> terminal = Start(subject, arguments_with_refresh(10000));
    terminal->WaitUntil([&] { return subject.frame_complete(*terminal); });
    std::vector<double> keys;
    for (int n = 1; n <= 30; ++n) {
      Clock::time_point begin = Clock::now();
      subject.press_key(*terminal, n);
      if (!terminal->WaitUntil([&] { return subject.key_shown(*terminal, n); })) break;
      keys.push_back(Milliseconds(Clock::now() - begin));
    }
    rows.push_back({"key to updated screen (median of 30)",
                    keys.size() == 30 ? Format("%.2f ms", Median(keys)) : "screen did not change",
                    ""});
    subject.quit(*terminal);
    terminal->WaitForExit();
  }

  // Bytes of a refresh that redraws the same screen.
  {
    constexpr int kRefreshMs = 1000, kRefreshes = 5;
    std::unique_ptr<Terminal> terminal = Start(subject, arguments_with_refresh(kRefreshMs));
    terminal->WaitUntil([&] { return subject.frame_complete(*terminal); });
    terminal->ReadFor(std::chrono::milliseconds(kRefreshMs / 2));  // between two refreshes
    std::size_t before = terminal->BytesReceived();
    terminal->ReadFor(std::chrono::milliseconds(kRefreshMs * kRefreshes));
    double per_refresh =
        static_cast<double>(terminal->BytesReceived() - before) / static_cast<double>(kRefreshes);
    rows.push_back(
        {"bytes sent by a refresh that changes nothing", Format("%.1f", per_refresh), "< 64"});
    subject.quit(*terminal);
    terminal->WaitForExit();
  }

  // CPU while idle, with a refresh every second.
  {
    std::unique_ptr<Terminal> terminal = Start(subject, arguments_with_refresh(1000));
    terminal->WaitUntil([&] { return subject.frame_complete(*terminal); });
    terminal->ReadFor(std::chrono::milliseconds(500));
    double cpu_before = CpuSeconds(terminal->pid());
    Clock::time_point begin = Clock::now();
    terminal->ReadFor(std::chrono::seconds(idle_seconds));
    double cpu = CpuSeconds(terminal->pid()) - cpu_before;
    double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    rows.push_back({"CPU while idle, refresh every 1 s (" + std::to_string(idle_seconds) + " s)",
                    Format("%.4f %% of a core", 100.0 * cpu / wall), "< 0.1 %"});
    subject.quit(*terminal);
    terminal->WaitForExit();
  }
  return rows;
}

Subject ConsoleDemo() {
  Subject demo;
  demo.name = "console demo (platform console + terminal)";
  demo.program = ORVANE_BENCH_DEMO;
  demo.refresh_arguments = [](int refresh_ms) {
    return std::vector<std::string>{"--refresh", std::to_string(refresh_ms)};
  };
  demo.frame_complete = [](const Terminal& terminal) {
    return terminal.RowText(23).find("Press SPACE to quit") != std::string::npos &&
           terminal.At(80, 23).character == U'\u255D';
  };
  demo.press_key = [](Terminal& terminal, int) { terminal.Send("a"); };
  demo.key_shown = [](const Terminal& terminal, int n) {
    return terminal.RowText(20).find("#" + std::to_string(n) + " ") != std::string::npos;
  };
  demo.quit = [](Terminal& terminal) { terminal.SendSpace(); };
  return demo;
}

// Where the viewer's sample BBS is written; removed at the end.
std::filesystem::path sample_directory;

// The viewer on a sample BBS, when the build has the viewer and the sample generator.
std::optional<Subject> Viewer() {
  std::filesystem::path generator = std::filesystem::path(ORVANE_TOOLS_DIR) / "orvane-sample-bbs";
  if (!std::filesystem::exists(ORVANE_BINARY) || !std::filesystem::exists(generator))
    return std::nullopt;
  std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(directory);
  sample_directory = directory;
  std::string command = generator.string() + " " + directory.string() + " >/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  Subject viewer;
  viewer.name = "orvane on a sample BBS";
  viewer.program = ORVANE_BINARY;
  viewer.working_directory = directory.string();
  // The sample's orvane.ini with its Refresh line set.
  std::string sample_ini;
  {
    std::ifstream in(directory / "orvane.ini", std::ios::binary);
    sample_ini.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  viewer.prepare_refresh = [directory, sample_ini](int refresh_ms) {
    std::string ini = sample_ini;
    std::string refresh = "Refresh=" + std::to_string(std::max(1, refresh_ms / 1000));
    std::size_t at = ini.find("\nRefresh=");
    if (at == std::string::npos) {
      ini += "[General]\r\n" + refresh + "\r\n";
    } else {
      ini.replace(at + 1, ini.find('\r', at) - at - 1, refresh);
    }
    std::ofstream(directory / "orvane.ini", std::ios::binary) << ini;
  };
  viewer.frame_complete = [](const Terminal& terminal) {
    return terminal.RowText(23).find("<SPACEBAR>=Quit") != std::string::npos;
  };
  // F2 and F1 in turn: the subtitle on the rule of row 3 changes.
  viewer.press_key = [](Terminal& terminal, int n) { terminal.SendFunctionKey(n % 2 ? 2 : 1); };
  viewer.key_shown = [](const Terminal& terminal, int n) {
    return terminal.RowText(3).find(n % 2 ? " Call Log " : " Main Screen ") != std::string::npos;
  };
  viewer.quit = [](Terminal& terminal) { terminal.SendSpace(); };
  return viewer;
}

}  // namespace

int main() {
  int idle_seconds = 30;
  if (const char* seconds = std::getenv("ORVANE_BENCH_SECONDS")) idle_seconds = std::atoi(seconds);
  if (idle_seconds < 1) idle_seconds = 1;

  std::vector<Subject> subjects{ConsoleDemo()};
  if (std::optional<Subject> viewer = Viewer()) subjects.push_back(*viewer);

  std::printf("Terminal benchmarks: 80x25 xterm-256color, C.UTF-8, in a pseudo-terminal\n");
  for (const Subject& subject : subjects) {
    std::printf("\n%s\n", subject.name.c_str());
    std::printf("  %-52s %-24s %s\n", "measure", "result", "target");
    std::fflush(stdout);
    for (const Row& row : Measure(subject, idle_seconds))
      std::printf("  %-52s %-24s %s\n", row.measure.c_str(), row.result.c_str(),
                  row.target.c_str());
  }
  if (!sample_directory.empty()) std::filesystem::remove_all(sample_directory);
  return 0;
}
