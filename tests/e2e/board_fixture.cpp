#include "tests/e2e/board_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {

tools::Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return tools::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const tools::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadText(const std::filesystem::path& path) {
  tools::Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

SampleBoard::SampleBoard(int nodes, const std::string& ini) : directory_(scratch_.path() / "bbs") {
  tools::SampleBbsOptions options;
  options.node_count = nodes;
  sample_ = tools::WriteSampleBbs(directory_, options);
  WriteBytes(File("orvane.ini"), tools::Bytes(ini.begin(), ini.end()));
}

Snapshot SampleBoard::Take() const {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    struct stat status;
    if (stat(entry.path().c_str(), &status) != 0) continue;
    FileState state;
    if (S_ISREG(status.st_mode)) state.bytes = ReadBytes(entry.path());
    state.modified_ns = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    snapshot[entry.path().filename().string()] = std::move(state);
  }
  return snapshot;
}

TerminalOptions SampleBoard::ViewerOptions() const {
  TerminalOptions options;
  options.working_directory = directory_.string();
  return options;
}

std::vector<std::string> ChangedFiles(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [name, state] : before) {
    auto found = after.find(name);
    if (found == after.end() || !(found->second == state)) changed.push_back(name);
  }
  for (const auto& [name, state] : after)
    if (!before.count(name)) changed.push_back(name);
  return changed;
}

Process::Process(const std::vector<std::string>& arguments, const std::filesystem::path& error_path,
                 bool with_pipes) {
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  if (with_pipes && (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int error = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    dup2(with_pipes ? to_child[0] : null, STDIN_FILENO);
    dup2(with_pipes ? from_child[1] : null, STDOUT_FILENO);
    dup2(error >= 0 ? error : null, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (with_pipes) {
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
}

Process::~Process() {
  CloseInput();
  if (output_ >= 0) close(output_);
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Process::Signal(int signal_number) {
  if (pid_ > 0 && !ended_) kill(pid_, signal_number);
}

int Process::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && !ended_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

std::string Process::ReadLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0) return {};
    pollfd readable{output_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) != 1) continue;
    char buffer[256];
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void Process::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) CloseInput();
}

void Process::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

FrameGlyphs FrameOf(bool utf8) {
  if (utf8) return {U'╔', U'╗', U'╚', U'╝', U'║', U'═'};
  return {U'┌', U'┐', U'└', U'┘', U'│', U'─'};
}

bool ShowsScreen(const Terminal& terminal, const std::string& subtitle, bool utf8) {
  const FrameGlyphs frame = FrameOf(utf8);
  const int column = 40 - static_cast<int>(subtitle.size()) / 2;
  return terminal.At(1, 1).character == frame.top_left &&
         terminal.At(80, 1).character == frame.top_right &&
         terminal.At(1, 23).character == frame.bottom_left &&
         terminal.At(80, 23).character == frame.bottom_right &&
         terminal.RowText(2).find("Orvane v1.0 from Kelvo Software") != std::string::npos &&
         terminal.RowText(3).find(subtitle) != std::string::npos &&
         terminal.At(column, 3).character == U' ' &&
         terminal.RowText(23).find(
             " F1=Main Screen  F2=Call Log  F3=Node Status  <SPACEBAR>=Quit ") != std::string::npos;
}

bool WaitForScreen(Terminal& terminal, const std::string& subtitle,
                   std::chrono::milliseconds timeout, bool utf8) {
  return terminal.WaitUntil([&] { return ShowsScreen(terminal, subtitle, utf8); }, timeout);
}

}  // namespace e2e
