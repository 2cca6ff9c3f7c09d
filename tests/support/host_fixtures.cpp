/*
 * Gives tests real directories and real processes to work on. A TempTree makes a uniquely named
 * directory and removes the tree in its destructor. RunInChild forks, runs a function in the child
 * and brings its numbers back over a pipe, while ChildProcess starts another program and talks to
 * it in lines through its standard input and output. Both reap their child through
 * WaitWithTimeout, which kills one that overruns its limit.
 */
#include "tests/support/host_fixtures.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// Gives the owner full access to a directory, since entries cannot be removed from one that is not
// writable and searchable. Returning 0 keeps nftw walking.
int MakeWritable(const char* path, const struct stat* status, int type, FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, (status->st_mode & 07777) | S_IRWXU);
  return 0;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

void MakeParents(const std::string& path) {
  // Starting at 1 skips the root slash. For /a/b/c this makes /a, then /a/b, and leaves c to the
  // caller; mkdir failing on a directory that exists is ignored.
  for (std::size_t slash = path.find('/', 1); slash != path.npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

TempTree::TempTree(std::string under) {
  if (under.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    under = tmpdir && *tmpdir ? tmpdir : "/tmp";
  }
  std::string pattern = under + "/orvane-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + under);
  root_ = pattern;
}

TempTree::~TempTree() {
  // The first pass goes top down to open directories up; the second is depth first, since a
  // directory must be empty before it can go. FTW_PHYS keeps both from following symbolic links
  // out of the tree.
  nftw(root_.c_str(), MakeWritable, 16, FTW_PHYS);
  nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempTree::Write(std::string_view relative, std::string_view bytes, int mode) const {
  std::string path = *this / relative;
  MakeParents(path);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check so that an error in the last flush is seen too.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  chmod(path.c_str(), mode);
}

void TempTree::MakeDirectory(std::string_view relative, int mode) const {
  std::string path = *this / relative;
  MakeParents(path);
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot make " + path);
  // mkdir's mode is cut by the umask, and an existing directory keeps its old one; chmod sets the
  // exact mode in both cases.
  chmod(path.c_str(), mode);
}

void TempTree::Symlink(std::string_view target, std::string_view relative) const {
  std::string path = *this / relative;
  MakeParents(path);
  if (symlink(std::string(target).c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot link " + path);
}

std::string TempTree::Read(std::string_view relative) const {
  std::ifstream file(*this / relative, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool TempTree::Exists(std::string_view relative) const {
  struct stat status;
  // lstat does not follow links, so a link with a missing target still counts as existing.
  return lstat((*this / relative).c_str(), &status) == 0;
}

std::vector<std::uint32_t> RunInChild(const std::function<std::vector<std::uint32_t>()>& body,
                                      bool unprivileged) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    int status = 0;
    try {
      // The groups are dropped before the user, because without root those calls would be refused.
      // A failed step exits rather than run the body as root.
      if (unprivileged && geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
      std::vector<std::uint32_t> numbers = body();
      const char* bytes = reinterpret_cast<const char*>(numbers.data());
      std::size_t left = numbers.size() * sizeof(std::uint32_t);
      while (left > 0) {
        ssize_t put = write(channel[1], bytes, left);
        if (put <= 0) _exit(4);
        bytes += put;
        left -= static_cast<std::size_t>(put);
      }
    } catch (...) {
      status = 5;
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written a second time.
    _exit(status);
  }
  // While the parent held its own write end, read would not report end of file.
  close(channel[1]);
  std::string received;
  char chunk[256];
  // Reading comes before waiting: a child with more numbers than the pipe holds would block in
  // write while the parent waited for it to exit.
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
  std::vector<std::uint32_t> numbers(received.size() / sizeof(std::uint32_t));
  received.copy(reinterpret_cast<char*>(numbers.data()), numbers.size() * sizeof(std::uint32_t));
  return numbers;
}

std::string HelperPath(std::string_view name) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::string(name);
  std::string path(self, static_cast<std::size_t>(length));
  // For a test at /build/tests/run and the name helper this gives /build/tests/helper.
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

int WaitWithTimeout(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught, and the blocking waitpid after it reaps the child, so no zombie
      // is left.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  signal(SIGPIPE, SIG_IGN);  // a helper that died must fail the test, not end it
  int to_child[2], from_child[2];
  // With O_CLOEXEC the original descriptors close at exec, while the dup2 copies stay open.
  // Otherwise the helper would hold a write end of its own input and not see it end.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Finish(2000);
}

// Text after the newline stays in pending_ for the next call. An empty string can mean an empty
// line, a timeout or the end of the output.
std::string ChildProcess::ReadLine(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::size_t end = pending_.find('\n');
    if (end != pending_.npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_ < 0) return "";
    pollfd ready = {output_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return "";
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::WriteLine(std::string_view line) {
  std::string text = std::string(line) + "\n";
  if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the helper");
}

int ChildProcess::Finish(int timeout_ms) {
  if (pid_ <= 0) return -1;
  // Closing its input gives the helper end of file, so one that reads to the end can exit by
  // itself before the timeout.
  if (input_ >= 0) close(input_);
  input_ = -1;
  int status = WaitWithTimeout(pid_, timeout_ms);
  pid_ = -1;
  if (output_ >= 0) close(output_);
  output_ = -1;
  return status;
}

}  // namespace testing_support
