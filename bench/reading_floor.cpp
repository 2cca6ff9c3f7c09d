// The floor of one reading of orvane-web: what the server's way of reading costs with none of
// the work inside it. A board thread waits for a change of one watched file, lets it settle
// as the server does, and hands a request to a kept child; the child makes one real reading's
// system calls on the board's files (given in a file, as strace saw them) and answers with as
// many bytes as that reading's reply. No drawing, no decoding, no documents.
//
//   bench_reading_floor CALLS WATCHED REPLY-BYTES READINGS [--no-settle]
//
// CALLS has one call a line: chdir PATH, stat PATH, geteuid, open FD PATH, fstat FD,
// getlk FD START LENGTH, pread FD LENGTH OFFSET, lseek FD OFFSET, read FD LENGTH, close FD
// (FD as the reading numbered it). After READINGS readings it prints the CPU seconds of the
// board thread and of the child, and the readings.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "web/posix/change_timing.h"

namespace {

struct Call {
  std::string kind, path;
  int fd = -1;
  long first = 0, second = 0;
};

std::vector<Call> ReadCalls(const char* path) {
  std::vector<Call> calls;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    Call call;
    words >> call.kind;
    if (call.kind == "chdir" || call.kind == "stat") {
      std::getline(words >> std::ws, call.path);
    } else if (call.kind == "open") {
      words >> call.fd;
      std::getline(words >> std::ws, call.path);
    } else {
      words >> call.fd >> call.first >> call.second;
    }
    if (!call.kind.empty()) calls.push_back(call);
  }
  return calls;
}

double CpuSeconds(const std::string& schedstat) {
  std::ifstream file(schedstat);
  unsigned long long nanoseconds = 0;
  file >> nanoseconds;
  return static_cast<double>(nanoseconds) / 1e9;
}

[[noreturn]] void Child(int socket, const std::vector<Call>& calls, std::size_t reply_bytes) {
  std::vector<char> reply(reply_bytes), bytes(1 << 16);
  char request[4096];
  std::map<int, int> descriptors;  // the reading's numbers to ours
  for (;;) {
    if (read(socket, request, sizeof request) <= 0) _exit(0);
    for (const Call& call : calls) {
      struct stat status {};
      const int fd = descriptors.count(call.fd) ? descriptors[call.fd] : -1;
      const std::size_t length =
          std::min(bytes.size(), static_cast<std::size_t>(std::max(0L, call.first)));
      if (call.kind == "chdir") {
        if (chdir(call.path.c_str()) != 0) _exit(2);
      } else if (call.kind == "stat") {
        stat(call.path.c_str(), &status);
      } else if (call.kind == "geteuid") {
        geteuid();
      } else if (call.kind == "open") {
        descriptors[call.fd] =
            open(call.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      } else if (call.kind == "fstat") {
        fstat(fd, &status);
      } else if (call.kind == "getlk") {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = call.first;
        lock.l_len = call.second;
        fcntl(fd, F_OFD_GETLK, &lock);
      } else if (call.kind == "pread") {
        if (pread(fd, bytes.data(), length, call.second) < 0) _exit(2);
      } else if (call.kind == "lseek") {
        lseek(fd, call.first, SEEK_SET);
      } else if (call.kind == "read") {
        if (read(fd, bytes.data(), length) < 0) _exit(2);
      } else if (call.kind == "close") {
        close(fd);
        descriptors.erase(call.fd);
      }
    }
    if (write(socket, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) _exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s CALLS WATCHED REPLY-BYTES READINGS [--no-settle]\n", argv[0]);
    return 64;
  }
  const std::vector<Call> calls = ReadCalls(argv[1]);
  const std::size_t reply_bytes = std::strtoul(argv[3], nullptr, 10);
  const int readings = std::atoi(argv[4]);
  const bool settle = !(argc > 5 && std::strcmp(argv[5], "--no-settle") == 0);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    Child(ends[1], calls, reply_bytes);
  }
  close(ends[1]);
  // The board thread's waits: its stop and SIGHUP pipes beside the watch, as the server polls.
  int stop[2], again[2];
  if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(again, O_CLOEXEC | O_NONBLOCK) != 0)
    return 1;
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_add_watch(watch, argv[2],
                        IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF) < 0)
    return 1;
  std::vector<char> reply(std::max<std::size_t>(reply_bytes, 64 << 10));
  char events[4096];
  const std::string reader_schedstat = "/proc/" + std::to_string(child) + "/schedstat";
  double board_start = 0, reader_start = 0;
  // A request as the server's: its length, then a directory.
  const std::string directory = "/tmp/board";
  std::string request(4, '\0');
  request[0] = static_cast<char>(directory.size());
  request += directory;
  for (int reading = 0; reading <= readings; ++reading) {
    // The first reading warms up; the ones after it are counted.
    if (reading == 1) {
      board_start = CpuSeconds("/proc/thread-self/schedstat");
      reader_start = CpuSeconds(reader_schedstat);
    }
    pollfd waits[3] = {{stop[0], POLLIN, 0}, {again[0], POLLIN, 0}, {watch, POLLIN, 0}};
    if (poll(waits, 3, 10000) <= 0) break;
    while (read(watch, events, sizeof events) > 0) {
    }
    if (settle) {
      pollfd rest[2] = {{stop[0], POLLIN, 0}, {again[0], POLLIN, 0}};
      poll(rest, 2, static_cast<int>(web::posix::kSettle.count()));
      while (read(watch, events, sizeof events) > 0) {
      }
    }
    if (send(ends[0], request.data(), request.size(), MSG_NOSIGNAL) < 0) return 1;
    for (std::size_t have = 0; have < reply_bytes;) {
      pollfd answer[2] = {{ends[0], POLLIN, 0}, {stop[0], POLLIN, 0}};
      poll(answer, 2, 10000);
      ssize_t got = recv(ends[0], reply.data() + have, reply.size() - have, 0);
      if (got <= 0) return 1;
      have += static_cast<std::size_t>(got);
    }
  }
  std::printf("%.6f %.6f %d\n", CpuSeconds("/proc/thread-self/schedstat") - board_start,
              CpuSeconds(reader_schedstat) - reader_start, readings);
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return 0;
}
