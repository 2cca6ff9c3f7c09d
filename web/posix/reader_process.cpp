#include "web/posix/reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/posix/plain_text.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/text_presenter.h"
#include "platform/program.h"
#include "platform/services.h"
#include "web/board_reading.h"
#include "web/reading_codec.h"

extern char** environ;

namespace web::posix {

namespace {

// A reading is some tens of kilobytes; more than this is not a reading.
constexpr std::size_t kLargestReading = 4u << 20;

BoardReading Failed(std::string message) {
  BoardReading reading;
  reading.faults.fill(Fault{platform::exit_code::kInternalFailure, {"orvane-web: " + message}});
  return reading;
}

std::string EndOf(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int RunReadingMode() {
  // The reading is binary, for the server's pipe: a terminal would take its bytes (board text
  // among them) as its own controls.
  if (isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "orvane-web: %s is the server's own reading mode, not for a terminal\n",
                 kReadingModeArgument);
    return 64;
  }
  platform::posix::InstallHostServices();
  // No keys ever come; a wait for a node's lock sleeps until the lock goes.
  static platform::posix::TextKeyboard no_keys;
  platform::CurrentServices().keyboard = &no_keys;
  std::vector<std::uint8_t> bytes = EncodeReading(ReadBoard());
  return platform::posix::WriteAll(
             STDOUT_FILENO,
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
             ? 0
             : 1;
}

BoardReading ReadInChild(const std::string& program, int cancel_fd,
                         std::chrono::milliseconds deadline) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0)
    return Failed(std::string("cannot make a pipe for the reading: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  // The server holds its signals for its own thread to take; the reading gets them back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string mode = kReadingModeArgument;
  char* arguments[] = {const_cast<char*>(program.c_str()), mode.data(), nullptr};
  pid_t child = -1;
  int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return Failed(std::string("cannot start the reading: ") + std::strerror(spawned));
  }

  std::vector<std::uint8_t> bytes;
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::string trouble;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      trouble = "the reading of the board took longer than " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()) +
                " s";
      break;
    }
    pollfd waits[2] = {{pipe_ends[0], POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int ready = poll(waits, cancel_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (cancel_fd >= 0 && (waits[1].revents & POLLIN)) {
      trouble = "the reading was cancelled";
      break;
    }
    if (ready <= 0) continue;
    char buffer[65536];
    ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (bytes.size() > kLargestReading) {
      trouble = "the reading sent more than a reading";
      break;
    }
  }
  close(pipe_ends[0]);
  if (!trouble.empty()) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!trouble.empty()) return Failed(trouble);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Failed("the reading of the board " + EndOf(status));
  std::optional<BoardReading> reading = DecodeReading(bytes);
  if (!reading) return Failed("the reading of the board sent no whole reading");
  return std::move(*reading);
}

}  // namespace web::posix
