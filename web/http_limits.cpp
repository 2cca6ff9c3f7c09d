/*
 * Builds the HTTP limits from the server's options, leaving the fixed ones at their defaults, and
 * lowers the four connection and stream caps in place to fit the open files available.
 */
#include "web/http_limits.h"

#include <algorithm>

namespace web {

HttpLimits LimitsFrom(const ServerOptions& options) {
  HttpLimits limits;
  limits.max_connections = options.max_connections;
  limits.max_per_address = options.max_per_address;
  limits.max_event_streams = options.max_event_streams;
  limits.max_streams_per_address = options.max_streams_per_address;
  limits.header_timeout_seconds = options.header_timeout;
  limits.allowed_hosts = options.allowed_hosts;
  return limits;
}

bool FitToDescriptors(HttpLimits& limits, std::uint64_t descriptors, std::uint64_t reserved) {
  // The minimum is taken in 64 bits before the cast, so a huge descriptor count cannot wrap; with
  // nothing beyond the reserve, the room is still one.
  const unsigned room = descriptors > reserved
                            ? static_cast<unsigned>(std::min<std::uint64_t>(descriptors - reserved,
                                                                            limits.max_connections))
                            : 1;
  const HttpLimits before = limits;
  limits.max_connections = std::min(limits.max_connections, room);
  // Each cap is cut to one already lowered, so the order matters: 200 connections cut to 100 bring
  // 150 streams down to 100 too.
  limits.max_per_address = std::min(limits.max_per_address, limits.max_connections);
  limits.max_event_streams = std::min(limits.max_event_streams, limits.max_connections);
  limits.max_streams_per_address =
      std::min(limits.max_streams_per_address, limits.max_event_streams);
  return limits.max_connections != before.max_connections ||
         limits.max_per_address != before.max_per_address ||
         limits.max_event_streams != before.max_event_streams ||
         limits.max_streams_per_address != before.max_streams_per_address;
}

}  // namespace web
