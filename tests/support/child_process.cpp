/*
 * Runs helper programs and forked functions for tests, with time limits on waiting for them. A
 * ChildProcess forks and executes its program in the constructor, then exchanges lines with it
 * over two pipes; closing the input tells the helper to end. Once a wait has reaped the child,
 * ended_ stops further signals and waits, because the system may give the pid to another process.
 * RunInChild forks without an exec and brings numbers back through a pipe of its own.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, ProcessOptions options) {
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  // Close-on-exec leaves the program only the copies that dup2 makes. A helper started later would
  // otherwise inherit the write end, and this child would not see the end of its input.
  if (options.pipes && (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The test's variables precede the inherited ones, so a lookup that takes the first match, as
  // getenv commonly does, finds them.
  for (std::string& variable : options.environment) envp.push_back(variable.data());
  for (char** variable = environ; *variable; ++variable) envp.push_back(*variable);
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(options.pipes ? to_child[0] : null, STDIN_FILENO);
    dup2(options.pipes ? from_child[1] : null, STDOUT_FILENO);
    if (!options.error_path.empty()) {
      int error = open(options.error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(error >= 0 ? error : null, STDERR_FILENO);
    }
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal stays blocked across fork and exec, so the mask is cleared for the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  if (options.pipes) {
    // While the parent held the child's ends, reading would not reach end of file and writing to a
    // dead child would not fail.
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
}

ChildProcess::~ChildProcess() {
  // A helper on pipes ends at the end of its input, having let go of what it held (a child
  // killed at once can hold its locks a moment longer, in a task of its run-time).
  if (input_ >= 0) {
    CloseInput();
    Wait(std::chrono::seconds(2));
  }
  if (output_ >= 0) close(output_);
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && !ended_) kill(pid_, signal_number);
}

// Polls every 2 ms and gives the exit code once, to the call that reaps the child. A timeout
// returns -1 and leaves the child running.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && !ended_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ended_ = true;
      return ExitCodeOf(status);
    }
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // One read may bring several lines or part of one: from "locked\nrel" this returns "locked"
    // and keeps "rel" for the next call.
    std::size_t end = pending_.find('\n');
    if (end != pending_.npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // An empty string can mean a timeout, the end of output or an empty line.
    if (left.count() <= 0 || output_ < 0) return "";
    pollfd ready = {output_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return "";
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

// A helper that died must fail the test, not end the test process by SIGPIPE. The signal is
// held in this thread for the write alone and taken back if the write raised it, rather than
// ignored for the whole process: a child forked later would inherit the ignored SIGPIPE.
void ChildProcess::WriteLine(std::string_view line) {
  std::string text = std::string(line) + "\n";
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE);
  ssize_t written = input_ < 0 ? -1 : write(input_, text.data(), text.size());
  // A SIGPIPE that was pending before the write is not this call's to remove. The zero timeout
  // takes the signal without waiting, and it must be gone before the old mask returns.
  if (written < 0 && errno == EPIPE && !already_pending) {
    const timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (written != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the child");
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

int ChildProcess::Finish(std::chrono::milliseconds limit) {
  CloseInput();
  if (pid_ <= 0 || ended_) return -1;
  int code = Wait(limit);
  // The limit passed, so the child is killed and reaped here, and code stays -1.
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  return code;
}

// The parent gets the pid and must reap it. The child never returns into the caller's code: an
// exception ends it with code 5.
pid_t StartInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int code = 5;
  try {
    code = body();
  } catch (...) {
  }
  _exit(code);
}

std::vector<std::uint32_t> RunInChild(const std::function<std::vector<std::uint32_t>()>& body,
                                      bool unprivileged) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  pid_t pid = StartInChild([&] {
    close(channel[0]);
    // Groups go first, since setuid gives up the right to change them.
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      return 3;
    std::vector<std::uint32_t> numbers = body();
    const char* bytes = reinterpret_cast<const char*>(numbers.data());
    std::size_t left = numbers.size() * sizeof(std::uint32_t);
    while (left > 0) {
      ssize_t put = write(channel[1], bytes, left);
      if (put <= 0) return 4;
      bytes += put;
      left -= static_cast<std::size_t>(put);
    }
    return 0;
  });
  // With this copy of the write end open, the loop below would never see end of file.
  close(channel[1]);
  if (pid < 0) {
    close(channel[0]);
    return {};
  }
  // Reads to the end before waiting: a child with more data than the pipe holds blocks in write
  // until someone reads.
  std::string received;
  char chunk[256];
  for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    received.append(chunk, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = WaitWithTimeout(pid, 10000);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // Division drops an incomplete number: 10 bytes give 2.
  std::vector<std::uint32_t> numbers(received.size() / sizeof(std::uint32_t));
  received.copy(reinterpret_cast<char*>(numbers.data()), numbers.size() * sizeof(std::uint32_t));
  return numbers;
}

// Swaps the last part of the running program's path for name, so /build/run and "helper" give
// /build/helper. readlink adds no terminating null, hence the explicit length.
std::string HelperPath(std::string_view name) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::string(name);
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

// Returns the raw wait status, not an exit code; on timeout the child is killed and reaped, and
// the result is -1.
int WaitWithTimeout(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace testing_support
