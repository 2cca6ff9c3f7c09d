// Programs and code run as second processes by the tests: a program with its standard input
// and output on pipes (or on /dev/null) and its standard error in a file, and code run in a
// forked child that sends back the numbers it produced.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ProcessOptions {
  // Standard input and output on pipes the test holds; else both on /dev/null.
  bool pipes = true;
  // Where its standard error goes; empty: where the test's own goes.
  std::string error_path{};
  // NAME=value entries put before the test's own environment.
  std::vector<std::string> environment{};
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments, ProcessOptions options = {});
  // One on pipes gets the end of its input and two seconds to end by itself; then, or at once
  // for one without pipes, it is killed if it is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number);
  // The exit code (128 + the signal for a killed one), or -1 when it is still running after
  // `limit` (it is left running).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // One line of its output without the line end; empty at its end or after `limit`.
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string ReadLine(int limit_ms) { return ReadLine(std::chrono::milliseconds(limit_ms)); }
  void WriteLine(std::string_view line);
  void CloseInput();
  // Closes its input and waits for it to end, killing it after `limit`; its exit code as Wait
  // gives it, or -1 when it had to be killed.
  int Finish(std::chrono::milliseconds limit = std::chrono::seconds(5));
  int Finish(int limit_ms) { return Finish(std::chrono::milliseconds(limit_ms)); }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  bool ended_ = false;
  std::string pending_;
};

// Runs `body` in a forked child that ends with the code it returns (5 when it throws); the
// child's process id, for WaitWithTimeout.
pid_t StartInChild(const std::function<int()>& body);

// Runs `body` in a forked child and returns the numbers it produced. With `unprivileged`, the
// child first becomes uid/gid 65534 when it runs as root (where file permissions would not
// apply). A child that dies or throws gives an empty result.
std::vector<std::uint32_t> RunInChild(const std::function<std::vector<std::uint32_t>()>& body,
                                      bool unprivileged = false);

// Waits up to `timeout_ms` for a child to end, then kills it; its wait status, or -1.
int WaitWithTimeout(pid_t pid, int timeout_ms);

// The exit code of a wait status (128 + the signal for a killed child).
int ExitCodeOf(int wait_status);

// The path of a program in the test binary's own directory.
std::string HelperPath(std::string_view name);

}  // namespace testing_support
