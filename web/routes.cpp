#include "web/routes.h"

namespace web {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kMetrics = "text/plain; version=0.0.4; charset=utf-8";

Response Plain(int status, const char* route, std::string body) {
  Response response;
  response.status = status;
  response.content_type = kText;
  response.body = std::move(body);
  response.route = route;
  return response;
}

// Before the first reading has ended there is nothing to show yet.
Response NotYet(const char* route, bool json) {
  Response response = Plain(503, route, "The board has not been read yet.\n");
  if (json) {
    response.content_type = kJson;
    response.body = R"({"error": {"code": null, "message": "The board has not been read yet."}})";
  }
  response.headers.push_back({"Retry-After", "1"});
  return response;
}

Response Json(const char* route, const Snapshot& snapshot, std::string body) {
  Response response;
  response.status = snapshot.ok() ? 200 : 503;
  response.content_type = kJson;
  response.body = std::move(body);
  response.route = route;
  return response;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& SecurityHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

Response Answer(const Request& request, const SnapshotPointer& snapshot, const Freshness& freshness,
                const ServerFigures& figures) {
  if (request.method != "GET" && request.method != "HEAD") {
    Response response = Plain(405, "other", "Only GET and HEAD are answered here.\n");
    response.headers.push_back({"Allow", "GET, HEAD"});
    return response;
  }
  const std::string_view path = request.path;
  if (path == "/") {
    ScreenId screen = ScreenId::Main;
    if (request.screen)
      if (std::optional<ScreenId> named = ScreenNamed(*request.screen)) screen = *named;
    if (!snapshot) return NotYet("/", false);
    Response response;
    response.status = snapshot->ok() ? 200 : 503;
    response.content_type = kHtml;
    response.body = freshness.stale ? PageHtml(*snapshot, screen, freshness)
                                    : snapshot->fresh.pages[static_cast<int>(screen)];
    response.route = "/";
    return response;
  }
  if (path == "/api/v1/statistics") {
    if (!snapshot) return NotYet("/api/v1/statistics", true);
    return Json(
        "/api/v1/statistics", *snapshot,
        freshness.stale ? StatisticsJson(*snapshot, freshness) : snapshot->fresh.statistics);
  }
  if (path == "/api/v1/calls") {
    if (!snapshot) return NotYet("/api/v1/calls", true);
    return Json("/api/v1/calls", *snapshot,
                freshness.stale ? CallsJson(*snapshot, freshness) : snapshot->fresh.calls);
  }
  if (path == "/api/v1/nodes") {
    if (!snapshot) return NotYet("/api/v1/nodes", true);
    return Json("/api/v1/nodes", *snapshot,
                freshness.stale ? NodesJson(*snapshot, freshness) : snapshot->fresh.nodes);
  }
  if (path == "/api/v1/events") {
    Response response;
    response.content_type = "text/event-stream; charset=utf-8";
    response.route = "/api/v1/events";
    response.event_stream = true;
    return response;
  }
  if (path == "/metrics") {
    if (!snapshot) return NotYet("/metrics", false);
    Response response = Plain(200, "/metrics", MetricsText(*snapshot, freshness, figures));
    response.content_type = kMetrics;
    return response;
  }
  if (path == "/healthz") {
    if (!snapshot) return NotYet("/healthz", false);
    if (!snapshot->ok()) return Plain(503, "/healthz", "fault\n");
    return Plain(200, "/healthz", "ok\n");
  }
  // Browsers ask for it on every load: nothing, rather than a 404 in their console.
  if (path == "/favicon.ico") {
    return Plain(204, "asset", "");
  }
  for (const Asset& asset : Assets()) {
    if (path != asset.path) continue;
    Response response;
    response.content_type = std::string(asset.content_type);
    response.body = std::string(asset.body);
    response.route = "asset";
    return response;
  }
  return Plain(404, "other", "Not found.\n");
}

}  // namespace web
