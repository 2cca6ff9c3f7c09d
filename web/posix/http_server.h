// The HTTP side, through libmicrohttpd: loops on a share of the cores, each with its own library
// daemon on its own listening socket of the one address and port, and every loop serving the one
// snapshot being served. The caps on connections and streams hold across all the loops.
#pragma once

#include <memory>
#include <string>

#include "web/command_line.h"
#include "web/http_limits.h"
#include "web/snapshot_store.h"

namespace web::posix {

class HttpServer {
 public:
  // One loop for every three processors this process may use, at least one; the descriptors
  // they take are the server's own.
  static unsigned DefaultLoops();

  HttpServer(SnapshotStore& store, HttpLimits limits, unsigned loops = DefaultLoops());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; the address with its real port, or an error line.
  bool Start(const ListenAddress& address, std::string& error);
  const ListenAddress& Address() const;

  // A new snapshot has been published: every event stream sends it at once.
  void SnapshotPublished();
  // Stops listening, ends the event streams and the connections.
  void Stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace web::posix
