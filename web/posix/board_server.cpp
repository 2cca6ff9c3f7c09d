#include "web/posix/board_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "web/posix/board_loop.h"
#include "web/posix/http_server.h"
#include "web/snapshot_store.h"

namespace web::posix {

namespace {

using std::chrono::milliseconds;

// The first snapshot is waited for this long before the server says it is listening.
constexpr milliseconds kFirstSnapshotWait{3000};

// Every connection is a descriptor: the soft limit goes up to what the system allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int RunServer(const ServerOptions& options) {
  // Taken by this thread alone, with sigwait; every thread started from here holds them.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal_number);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();

  SnapshotStore store;
  HttpLimits limits;
  limits.max_connections = options.max_connections;
  limits.max_per_address = options.max_per_address;
  limits.max_event_streams = options.max_event_streams;
  limits.max_streams_per_address = options.max_streams_per_address;
  limits.header_timeout_seconds = options.header_timeout;
  HttpServer server(store, limits);
  std::string error;
  if (!server.Start(options.listen, error)) {
    std::fprintf(stderr, "orvane-web: %s\n", error.c_str());
    return 1;
  }

  Signal stop, again;
  BoardLoop reader(store, stop, again,
                   {[&] { server.SnapshotPublished(); }, [&] { server.KeepAlive(); }});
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
  std::fprintf(stderr, "orvane-web: listening on http://%s/\n",
               AddressText(server.Address()).c_str());
  std::fflush(stderr);

  while (signal_number != SIGTERM && signal_number != SIGINT) {
    if (sigwait(&handled, &signal_number) != 0) continue;
    if (signal_number == SIGHUP) again.Raise();
  }
  stop.Raise();
  server.Stop();
  reading.join();
  return 0;
}

}  // namespace web::posix
