#include "web/posix/board_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "web/posix/board_watch.h"
#include "web/posix/http_server.h"
#include "web/posix/reader_process.h"
#include "web/posix/server_log.h"
#include "web/snapshot_store.h"

namespace web::posix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A node's write is a few system calls: events that come this close together are one change.
constexpr milliseconds kDebounceQuiet{5};
constexpr milliseconds kDebounceLongest{20};
// The first snapshot is waited for this long before the server says it is listening.
constexpr milliseconds kFirstSnapshotWait{3000};

// A pipe whose read end becomes readable when written to; written, never drained, it stays so.
struct Signal {
  int ends[2] = {-1, -1};
  Signal() {
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ends[0] = ends[1] = -1;
  }
  ~Signal() {
    for (int end : ends)
      if (end >= 0) close(end);
  }
  void Raise() const {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(ends[1], &byte, 1);
  }
  void Drain() const {
    char bytes[64];
    while (read(ends[0], bytes, sizeof bytes) > 0) {
    }
  }
};

int UtcOffset(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff);
}

// Every connection is a descriptor: the soft limit goes up to what the system allows, and the
// caps come down to what it then gives, so that a shortage is a refused connection and never
// a reading that cannot make its pipe.
void FitDescriptorLimit(HttpLimits& limits, unsigned loops) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  // Each loop's listening socket, epoll set and pipe; standard streams, the board's watch and
  // a reading's pipes and files, with room to spare.
  const std::uint64_t reserved = 4 * loops + 64;
  const HttpLimits asked = limits;
  if (limit.rlim_cur == RLIM_INFINITY || !FitToDescriptors(limits, limit.rlim_cur, reserved))
    return;
  Log(LogPriority::kWarning,
      "only " + std::to_string(limit.rlim_cur) + " open files allowed (RLIMIT_NOFILE): " +
          "--max-connections " + std::to_string(asked.max_connections) + " lowered to " +
          std::to_string(limits.max_connections) + ", --max-per-address " +
          std::to_string(limits.max_per_address) + ", --max-event-streams " +
          std::to_string(limits.max_event_streams) + ", --max-streams-per-address " +
          std::to_string(limits.max_streams_per_address));
}

class Reader {
 public:
  Reader(SnapshotStore& store, HttpServer& server, const Signal& stop, const Signal& again)
      : store_(store), server_(server), stop_(stop), again_(again) {}

  void Run() {
    bool due = true;
    while (!Stopped()) {
      if (due) {
        ReadOnce();
        due = false;
        next_reading_ = Clock::now() + store_.LongestGap();
        continue;
      }
      Clock::time_point now = Clock::now();
      if (now >= next_reading_) {
        due = true;
        continue;
      }
      auto timeout =
          std::chrono::duration_cast<milliseconds>(next_reading_ - now) + milliseconds(1);
      pollfd waits[3] = {{stop_.ends[0], POLLIN, 0},
                         {again_.ends[0], POLLIN, 0},
                         {watch_.Descriptor(), POLLIN, 0}};
      int ready = poll(waits, watch_.Descriptor() >= 0 ? 3 : 2, static_cast<int>(timeout.count()));
      if (ready <= 0) continue;
      if (waits[0].revents) break;
      if (waits[1].revents) {
        again_.Drain();
        due = true;
      }
      if (watch_.Descriptor() >= 0 && (waits[2].revents & POLLIN) && Debounced()) due = true;
    }
  }

 private:
  bool Stopped() const {
    pollfd wait{stop_.ends[0], POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
  }

  // Takes the events of one change: until they have been quiet a moment, or for a short while
  // at most under a stream of them. True when one was about a file of the board.
  bool Debounced() {
    bool relevant = watch_.TakeEvents();
    Clock::time_point limit = Clock::now() + kDebounceLongest;
    while (Clock::now() < limit) {
      pollfd wait{watch_.Descriptor(), POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(kDebounceQuiet.count())) <= 0) break;
      relevant |= watch_.TakeEvents();
    }
    return relevant;
  }

  void ReadOnce() {
    store_.ReadingStarted();
    const Clock::time_point start = Clock::now();
    BoardReading reading = ReadInChild("/proc/self/exe", stop_.ends[0]);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    store_.ReadingEnded();
    if (Stopped()) return;
    watch_.Watch(reading.files);
    std::time_t now = std::time(nullptr);
    store_.Publish(std::move(reading), now, UtcOffset(now), seconds);
    server_.SnapshotPublished();
  }

  SnapshotStore& store_;
  HttpServer& server_;
  const Signal& stop_;
  const Signal& again_;
  BoardWatch watch_;
  Clock::time_point next_reading_;
};

}  // namespace

int RunServer(const ServerOptions& options) {
  // Taken by this thread alone, with sigwait; every thread started from here holds them.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal_number);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);

  SnapshotStore store;
  HttpLimits limits = LimitsFrom(options);
  const unsigned loops = HttpServer::DefaultLoops();
  FitDescriptorLimit(limits, loops);
  HttpServer server(store, limits, loops);
  std::string error;
  if (!server.Start(options.listen, error)) {
    Log(LogPriority::kError, error);
    return 1;
  }

  Signal stop, again;
  Reader reader(store, server, stop, again);
  std::thread reading([&] { reader.Run(); });

  // The first snapshot is waited for a moment, so that the first requests find one; a signal
  // meanwhile is taken as it would be later.
  int signal_number = 0;
  const timespec slice{0, 5'000'000};
  for (auto waited = milliseconds(0); !store.Current() && waited < kFirstSnapshotWait;
       waited += milliseconds(5)) {
    signal_number = sigtimedwait(&handled, nullptr, &slice);
    if (signal_number == SIGHUP) again.Raise();
    if (signal_number == SIGTERM || signal_number == SIGINT) break;
  }
  Log(LogPriority::kInfo, "listening on http://" + AddressText(server.Address()) + "/");

  while (signal_number != SIGTERM && signal_number != SIGINT) {
    if (sigwait(&handled, &signal_number) != 0) continue;
    if (signal_number == SIGHUP) again.Raise();
  }
  stop.Raise();
  server.Stop();
  reading.join();
  Log(LogPriority::kInfo,
      std::string("stopped (") + (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
  return 0;
}

}  // namespace web::posix
