#include "web/posix/reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <thread>

#include "platform/program.h"
#include "web/reading_codec.h"

extern char** environ;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ORVANE_HAS_ADDRESS_SANITIZER
#define ORVANE_HAS_ADDRESS_SANITIZER 0
#endif

namespace web::posix {

namespace {

using Clock = std::chrono::steady_clock;

ReadingOutcome Failed(std::string message) {
  BoardReading reading;
  reading.faults.fill(Fault{platform::exit_code::kInternalFailure, {"orvane-web: " + message}});
  return {std::move(reading), {}, true};
}

std::string EndOf(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with exit code " + std::to_string(WEXITSTATUS(status));
}

bool Executable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

enum class Transfer { kDone, kEnded, kLate, kCancelled };

// Receives into `bytes` after the `have` bytes already there until it holds at least `need`,
// before `end`, unless the reader ends or `cancel_fd` is readable. Each receive takes as much
// as there is room for, so that a reply most often comes in one.
Transfer ReceiveAtLeast(int descriptor, std::vector<std::uint8_t>& bytes, std::size_t& have,
                        std::size_t need, Clock::time_point end, int cancel_fd) {
  while (have < need) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return Transfer::kLate;
    pollfd waits[2] = {{descriptor, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int ready = poll(waits, cancel_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (cancel_fd >= 0 && (waits[1].revents & POLLIN)) return Transfer::kCancelled;
    if (ready <= 0) continue;
    ssize_t got = recv(descriptor, bytes.data() + have, bytes.size() - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Transfer::kEnded;
    have += static_cast<std::size_t>(got);
  }
  return Transfer::kDone;
}

bool SendAll(int descriptor, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t sent = send(descriptor, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void PutLength(std::uint8_t* bytes, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
}
std::uint32_t LengthAt(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string Seconds(std::chrono::milliseconds span) {
  return std::to_string((span.count() + 999) / 1000) + " s";
}

}  // namespace

namespace {

// Beside the server in a build tree; from bin/, the package's lib/orvane-web/ under the same
// prefix, wherever that was installed.
std::vector<std::string> ReaderPlaces() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  std::string directory(self, static_cast<std::size_t>(length));
  directory.erase(directory.rfind('/') + 1);
  return {directory + kReaderProgramName, directory + "../lib/orvane-web/" + kReaderProgramName};
}

}  // namespace

std::string FindReaderProgram() {
  for (const std::string& candidate : ReaderPlaces())
    if (Executable(candidate)) return candidate;
  return {};
}

bool ReaderProcess::Start(std::string& trouble) {
  if (command_.empty() || !Executable(command_[0])) {
    trouble = "no reader program to start: looked for";
    std::vector<std::string> places = ReaderPlaces();
    if (!command_.empty() && !command_[0].empty()) places = {command_[0]};
    for (std::size_t i = 0; i < places.size(); ++i) {
      int error = access(places[i].c_str(), X_OK) == 0 ? 0 : errno;
      trouble += (i == 0 ? " " : ", ") + places[i] + " (" + std::strerror(error) + ")";
    }
    return false;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    trouble = std::string("cannot make a pipe for the reader: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // The server holds its signals for its own thread to take; the reader gets them back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> arguments;
  for (std::string& argument : command_) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  pid_t child = -1;
  int spawned =
      posix_spawn(&child, command_[0].c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    trouble = "cannot start the reader " + command_[0] + ": " + std::strerror(spawned);
    return false;
  }
  // A runaway allocation in the reader fails there, long before it presses on the server.
  // (Not under AddressSanitizer, whose shadow memory is terabytes of address space.)
#if !defined(__SANITIZE_ADDRESS__) && !ORVANE_HAS_ADDRESS_SANITIZER
  rlimit space{kReaderAddressSpace, kReaderAddressSpace};
  prlimit(child, RLIMIT_AS, &space, nullptr);
#endif
  pid_ = child;
  request_fd_ = reply_fd_ = ends[0];
  ++starts_;
  return true;
}

int ReaderProcess::Stop(bool ending) {
  if (pid_ < 0) return 0;
  close(request_fd_);
  request_fd_ = reply_fd_ = -1;
  int status = 0;
  // A reader that closed its end is on its way out: its own end is told, not a kill's.
  pid_t ended = 0;
  for (int tries = 0; ending && tries < 20 && (ended = waitpid(pid_, &status, WNOHANG)) == 0;
       ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return status;
}

bool ReaderProcess::EndedWhileIdle() const {
  pollfd wait{reply_fd_, POLLIN, 0};
  return poll(&wait, 1, 0) != 0;
}

bool ReaderProcess::SendRequest(const std::string& directory) {
  std::vector<std::uint8_t> request(4 + directory.size());
  PutLength(request.data(), static_cast<std::uint32_t>(directory.size()));
  std::memcpy(request.data() + 4, directory.data(), directory.size());
  return SendAll(request_fd_, request.data(), request.size());
}

ReadingOutcome ReaderProcess::Read(const std::string& directory, int cancel_fd,
                                   std::chrono::milliseconds deadline) {
  if (directory.size() > kLongestRequest)
    return Failed("the board's directory has a path longer than " +
                  std::to_string(kLongestRequest) + " bytes");
  // A reader that died between two readings is replaced with no fault: the board is not to
  // blame, and a reading has not begun.
  if (pid_ >= 0 && EndedWhileIdle()) Stop(true);
  std::string trouble;
  if (pid_ < 0 && !Start(trouble)) return {std::nullopt, trouble};
  if (!SendRequest(directory)) {
    Stop(true);
    if (!Start(trouble)) return {std::nullopt, trouble};
    if (!SendRequest(directory)) return Failed("the reading of the board " + EndOf(Stop(true)));
  }

  const Clock::time_point end = Clock::now() + deadline;
  auto failed = [&](Transfer transfer) {
    if (transfer == Transfer::kLate) {
      Stop();
      return Failed("the reading of the board took longer than " + Seconds(deadline));
    }
    if (transfer == Transfer::kCancelled) {
      Stop();
      ReadingOutcome cancelled = Failed("the reading was cancelled");
      cancelled.cancelled = true;
      return cancelled;
    }
    return Failed("the reading of the board " + EndOf(Stop(true)));
  };
  // Room for a usual reading and its length, kept from one reading to the next.
  constexpr std::size_t kUsualReply = 64 << 10;
  if (reply_.size() < kUsualReply) reply_.resize(kUsualReply);
  std::size_t have = 0;
  if (Transfer got = ReceiveAtLeast(reply_fd_, reply_, have, 4, end, cancel_fd);
      got != Transfer::kDone)
    return failed(got);
  const std::uint32_t length = LengthAt(reply_.data());
  if (length > kLargestReading) {
    Stop();
    return Failed("the reading sent more than a reading");
  }
  const std::size_t whole = 4 + std::size_t{length};
  if (reply_.size() < whole) reply_.resize(whole);
  if (Transfer got = ReceiveAtLeast(reply_fd_, reply_, have, whole, end, cancel_fd);
      got != Transfer::kDone)
    return failed(got);
  // Bytes past the reading were said unasked: the reading stands, the reader is replaced.
  const bool unasked = have > whole;
  std::optional<BoardReading> reading =
      DecodeReading(std::span<const std::uint8_t>(reply_.data() + 4, length));
  // An uncommonly large reading leaves no uncommonly large buffer behind.
  if (reply_.size() > kUsualReply) {
    reply_.resize(kUsualReply);
    reply_.shrink_to_fit();
  }
  if (!reading) {
    Stop();
    return Failed("the reading of the board sent no whole reading");
  }
  // A failure inside the reader itself (not a board's fault) leaves its state in doubt: the
  // next reading gets a fresh one.
  bool in_doubt = unasked;
  for (const std::optional<Fault>& fault : reading->faults)
    in_doubt |= fault && fault->code == platform::exit_code::kInternalFailure;
  if (in_doubt) Stop();
  return {std::move(*reading), {}};
}

}  // namespace web::posix
