// The limits the HTTP side applies against hostile or careless clients: those the command line
// sets, and the fixed ones beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/command_line.h"

namespace web {

struct HttpLimits {
  unsigned max_connections = 0;
  unsigned max_per_address = 0;
  unsigned max_event_streams = 0;
  unsigned max_streams_per_address = 0;
  unsigned header_timeout_seconds = 0;
  // Host names answered besides the listening address and the loopback names.
  std::vector<std::string> allowed_hosts;

  // A connection with nothing received or sent for this long is closed.
  unsigned idle_timeout_seconds = 10;
  // The longest request line, and the longest line and headers together: past them, 414 and
  // 431. The library's memory of a connection is above both, so that a request somewhat longer
  // still reaches the server's own checks and is answered with its headers; it is all touched
  // by the library after each request, so it is what an idle connection costs.
  std::size_t max_request_line = 8 * 1024;
  std::size_t max_head = 16 * 1024;
  std::size_t connection_memory = 22 * 1024;
  // The kernel's send queue of one event stream: a client that stops reading holds this much,
  // not megabytes (the system doubles it for its own bookkeeping).
  int stream_send_buffer = 32 * 1024;
  unsigned listen_backlog = 1024;
};

HttpLimits LimitsFrom(const ServerOptions& options);

// Fits the connection caps to `descriptors` open files, of which `reserved` are the server's
// own; true when a cap had to be lowered. An event stream is a connection, and a cap per
// address is never above the total.
bool FitToDescriptors(HttpLimits& limits, std::uint64_t descriptors, std::uint64_t reserved);

}  // namespace web
