// Fixtures for tests of the POSIX services: a scratch directory tree that is removed at the
// end, code run in a forked child (as an unprivileged user when asked), and the path of a
// helper program built next to the test binary.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TempTree {
 public:
  // A fresh directory under TMPDIR (or /tmp); `under` overrides the parent.
  explicit TempTree(std::string under = "");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  // The host path of a relative path inside the tree.
  std::string operator/(std::string_view relative) const {
    return root_ + "/" + std::string(relative);
  }
  // Writes a file (and its missing parent directories).
  void Write(std::string_view relative, std::string_view bytes, int mode = 0644) const;
  void MakeDirectory(std::string_view relative, int mode = 0755) const;
  void Symlink(std::string_view target, std::string_view relative) const;
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

 private:
  std::string root_;
};

// Runs `body` in a forked child and returns the numbers it produced. With `unprivileged`, the
// child first becomes uid/gid 65534 when it runs as root (where file permissions would not
// apply). A child that dies or throws gives an empty result.
std::vector<std::uint32_t> RunInChild(const std::function<std::vector<std::uint32_t>()>& body,
                                      bool unprivileged = false);

// The path of a program in the test binary's own directory.
std::string HelperPath(std::string_view name);

// A helper program with its standard input and output on pipes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of its output without the line end; empty at its end or after `timeout_ms`.
  std::string ReadLine(int timeout_ms = 5000);
  void WriteLine(std::string_view line);
  // Closes its input and waits for it to end (killing it after `timeout_ms`); its exit status.
  int Finish(int timeout_ms = 5000);

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string pending_;
};

// Waits up to `timeout_ms` for a child to end, then kills it; its wait status, or -1.
int WaitWithTimeout(pid_t pid, int timeout_ms);

}  // namespace testing_support
