// The event streams: each sends what the event log says it lacks, and sleeps (suspended in the
// library) until there is more. Their own tick offers the snapshot's staleness once a second,
// sends a keep-alive comment every 15 seconds, and ends the streams whose client has gone.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "web/event_log.h"
#include "web/http_limits.h"
#include "web/routes.h"
#include "web/snapshot_store.h"

namespace web::posix {

// The byte that wakes a loop through its control pipe, so that it runs the library again for
// the streams resumed in it.
inline constexpr char kWakeLoop = 'w';

class EventStreams {
 public:
  EventStreams(SnapshotStore& store, const HttpLimits& limits);
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Answers a request for the stream: the stream, from the event after `last_event_id` (the
  // client's Last-Event-ID, or null), or 503 past a cap. `address` is the client's (a key of
  // ClientAddressKey); writing to `wake` makes its loop run the library for a resumed stream.
  MHD_Result Open(MHD_Connection* connection, const Response& answer, const std::string& address,
                  int socket, int wake, const char* last_event_id);

  // A new snapshot has been published: the streams send it at once.
  void Published();

  void Start();
  // Ends every stream's answer; waits up to `limit` for them to be sent off.
  void EndAll(std::chrono::milliseconds limit);
  void Stop();

  struct Stream;

 private:
  void Tick();
  void OfferStaleness();
  void CutDroppedStreams();
  void WakeAll();  // under mutex_

  friend ssize_t ReadStream(void*, std::uint64_t, char*, std::size_t);
  friend void FreeStream(void*);

  SnapshotStore& store_;
  const HttpLimits limits_;
  EventLog log_;
  std::mutex mutex_;  // for what follows, and every stream's own fields
  std::set<Stream*> streams_;
  bool ending_ = false;
  bool stopping_ = false;
  std::condition_variable wake_tick_;
  std::thread tick_;
};

}  // namespace web::posix
