// The server's routes: which answer a request gets, from its method, its path and its screen
// parameter alone. Nothing of a request ever reaches a file: answers come from the snapshot
// and from the assets built into the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/documents.h"
#include "web/snapshot.h"

namespace web {

struct Request {
  std::string_view method;
  std::string_view path;
  // The `screen` parameter of the query, when there is one; other parameters are ignored.
  std::optional<std::string_view> screen;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  // The name the metrics count it under: a route, never the request's own path.
  const char* route = "other";
  // The answer is the event stream, which the server keeps open.
  bool event_stream = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The headers every answer carries: a strict content policy (the page's assets come from the
// program's own routes), no sniffing, no referrer, no framing.
const std::vector<std::pair<std::string, std::string>>& SecurityHeaders();

// The page's assets: their route paths and contents, built into the program.
struct Asset {
  std::string_view path, content_type, body;
};
const std::vector<Asset>& Assets();

// Answers a request from the snapshot being served (none yet before the first reading ends).
// The metrics need the server's own figures; the other routes ignore them.
Response Answer(const Request& request, const SnapshotPointer& snapshot, const Freshness& freshness,
                const ServerFigures& figures);

}  // namespace web
