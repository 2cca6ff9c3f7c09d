// The HTTP side, through libmicrohttpd: one thread polling every connection with epoll, the
// limits against hostile clients, and the event streams, which sleep (suspended) until a new
// snapshot or a keep-alive wakes them.
#pragma once

#include <memory>
#include <string>

#include "web/command_line.h"
#include "web/snapshot_store.h"

namespace web::posix {

// The limits, as the server applies them.
struct HttpLimits {
  unsigned max_connections = 2048;
  unsigned max_per_address = 256;
  unsigned max_event_streams = 256;
  // Well below the total, so that one address cannot take every stream.
  unsigned max_streams_per_address = 16;
  // A connection with nothing received or sent for this long is closed.
  unsigned idle_timeout_seconds = 10;
  // A request whose line and headers are not all in this long after the connection opened (or
  // after its last answer) is cut off: a client that sends a byte now and then is never idle.
  unsigned header_timeout_seconds = 10;
  // The memory of one connection, which bounds its request line and headers.
  std::size_t connection_memory = 16 * 1024;
  unsigned listen_backlog = 1024;
};

class HttpServer {
 public:
  HttpServer(SnapshotStore& store, HttpLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; the address with its real port, or an error line.
  bool Start(const ListenAddress& address, std::string& error);
  const ListenAddress& Address() const;

  // A new snapshot: every event stream sends it at once.
  void SnapshotPublished();
  // Every event stream sends a comment, so that a client that has gone is found.
  void KeepAlive();
  // Stops listening, ends the event streams and the connections.
  void Stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace web::posix
