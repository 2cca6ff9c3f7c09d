// The server's routes: which answer a request gets, from its method, its path and its screen
// parameter alone. Nothing of a request ever reaches a file: answers come from the snapshot
// and from the assets built into the program.
#pragma once

#include <cstdint>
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

enum class RouteKind : std::uint8_t {
  Page,
  Statistics,
  Calls,
  Nodes,
  Events,
  Metrics,
  Health,
  Favicon,
  Asset
};

// One path the server answers. The table of them is the one place a path is written: the
// routing, --help and the metrics' route label all come from it.
struct Route {
  std::string_view path;
  RouteKind kind;
  // What the metrics count its requests under: its path, or "asset" for the page's own files.
  const char* label;
  // What it serves, in a line of --help; empty for the page's own files.
  std::string_view summary;
  const Asset* asset = nullptr;
};
// Every route, in the order --help lists them, the page's own files last.
const std::vector<Route>& Routes();
// The label of a request that no route takes (404, 405, 413).
inline constexpr const char* kOtherRoute = "other";

// Answers a request from what is being served (no snapshot yet before the first reading ends).
// The metrics need the server's own figures; the other routes ignore them.
Response Answer(const Request& request, const Served& served, const ServerFigures& figures);

}  // namespace web
