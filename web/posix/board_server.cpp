#include "web/posix/board_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "web/posix/board_loop.h"
#include "web/posix/http_server.h"
#include "web/posix/server_log.h"
#include "web/snapshot_store.h"

namespace web::posix {

namespace {

using std::chrono::milliseconds;

// The first snapshot is waited for this long before the server says it is listening.
constexpr milliseconds kFirstSnapshotWait{3000};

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
  BoardLoop reader(store, stop, again, {[&] { server.SnapshotPublished(); }});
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
