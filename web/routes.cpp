/*
 * Turns a parsed request into a complete response, without any I/O of its own. Answer checks the
 * method first, then looks the path up in the table from Routes, and the kind of the route found
 * picks the case that builds the reply. Document bodies are rendered beforehand and copied out of
 * what is being served, while the metrics text is made for each request. Cases that read the
 * snapshot test it for null first and fall back to NotYet, since Document dereferences it
 * unchecked.
 */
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
  // Only the pointer is kept, so the label has to outlive the response; the labels passed in this
  // file are string literals.
  response.route = route;
  return response;
}

// Before the first reading has ended there is nothing to show yet.
Response NotYet(const char* route, bool json) {
  // Starts as plain text; a JSON route then swaps type and body, so its clients can parse the 503
  // like any other answer.
  Response response = Plain(503, route, "The board has not been read yet.\n");
  if (json) {
    response.content_type = kJson;
    response.body = R"({"error": {"code": null, "message": "The board has not been read yet."}})";
  }
  response.headers.push_back({"Retry-After", "1"});
  return response;
}

// A document of one screen: 503 while that screen fails, whatever the others do.
Response Document(const Route& route, const Served& served, ScreenId screen, const char* type,
                  const std::string& body) {
  Response response;
  // The body goes out with either status. With a fault on the call screen alone, /api/v1/calls
  // gives 503 while /api/v1/nodes still gives 200.
  response.status = served.snapshot->reading.FaultOf(screen) ? 503 : 200;
  response.content_type = type;
  response.body = body;
  response.route = route.label;
  return response;
}

const Route* RouteAt(std::string_view path) {
  // The match is exact: "/healthz/" finds nothing, and the caller must handle the null.
  for (const Route& route : Routes())
    if (route.path == path) return &route;
  return nullptr;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& SecurityHeaders() {
  // Built on the first call and shared afterwards. Answer does not add these to its responses, so
  // whoever sends one has to.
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

const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = [] {
    std::vector<Route> table = {
        {"/", RouteKind::Page, "/", "a screen as the terminal shows it (?screen=main|call|node)"},
        {"/api/v1/statistics", RouteKind::Statistics, "/api/v1/statistics",
         "the main screen's counters as JSON"},
        {"/api/v1/calls", RouteKind::Calls, "/api/v1/calls", "the call log as JSON"},
        {"/api/v1/nodes", RouteKind::Nodes, "/api/v1/nodes", "the nodes as JSON"},
        {"/api/v1/events", RouteKind::Events, "/api/v1/events",
         "server-sent events of the screens' changes"},
        {"/metrics", RouteKind::Metrics, "/metrics", "Prometheus metrics"},
        {"/healthz", RouteKind::Health, "/healthz", "200 while every screen is read, else 503"},
        // Browsers ask for it on every load: nothing, rather than a 404 in their console.
        {"/favicon.ico", RouteKind::Favicon, "asset", ""},
    };
    // Each entry keeps a pointer into the vector Assets returns, so that vector must stay in
    // place, unchanged, as long as this table is used.
    for (const Asset& asset : Assets())
      table.push_back({asset.path, RouteKind::Asset, "asset", "", &asset});
    return table;
  }();
  return routes;
}

Response Answer(const Request& request, const Served& served, const ServerFigures& figures) {
  // The method is judged before the path, so a POST to an unknown path gets 405, not 404. HEAD
  // runs through the same cases as GET and gets the same body filled in.
  if (request.method != "GET" && request.method != "HEAD") {
    Response response = Plain(405, kOtherRoute, "Only GET and HEAD are answered here.\n");
    response.headers.push_back({"Allow", "GET, HEAD"});
    return response;
  }
  const Route* route = RouteAt(request.path);
  if (!route) return Plain(404, kOtherRoute, "Not found.\n");
  const SnapshotPointer& snapshot = served.snapshot;
  switch (route->kind) {
    case RouteKind::Page: {
      // A missing or unknown name leaves the main screen: ?screen=foo is answered like "/", not
      // with an error.
      ScreenId screen = ScreenId::Main;
      if (request.screen)
        if (std::optional<ScreenId> named = ScreenNamed(*request.screen)) screen = *named;
      if (!snapshot) return NotYet(route->label, false);
      return Document(*route, served, screen, kHtml,
                      served.documents->pages[static_cast<int>(screen)]);
    }
    case RouteKind::Statistics:
      if (!snapshot) return NotYet(route->label, true);
      return Document(*route, served, ScreenId::Main, kJson, served.documents->statistics);
    case RouteKind::Calls:
      if (!snapshot) return NotYet(route->label, true);
      return Document(*route, served, ScreenId::Call, kJson, served.documents->calls);
    case RouteKind::Nodes:
      if (!snapshot) return NotYet(route->label, true);
      return Document(*route, served, ScreenId::Node, kJson, served.documents->nodes);
    case RouteKind::Events: {
      // Needs no snapshot, so a stream can be opened before the first reading ends. The status
      // stays at its default 200 and the body empty.
      Response response;
      response.content_type = "text/event-stream; charset=utf-8";
      response.route = route->label;
      response.event_stream = true;
      return response;
    }
    case RouteKind::Metrics: {
      if (!snapshot) return NotYet(route->label, false);
      // The status is 200 even when screens have faults, unlike the documents, so the figures can
      // still be collected then.
      Response response =
          Plain(200, route->label, MetricsText(*snapshot, served.freshness, figures));
      response.content_type = kMetrics;
      return response;
    }
    case RouteKind::Health: {
      if (!snapshot) return NotYet(route->label, false);
      // Gathers the name of each failing screen, with a space before it: faults on call and node
      // give "fault: call node". An empty string means that no screen failed.
      std::string failed;
      for (int screen = 0; screen < kScreenCount; ++screen)
        if (snapshot->reading.faults[screen]) failed += std::string(" ") + kScreenNames[screen];
      if (!failed.empty()) return Plain(503, route->label, "fault:" + failed + "\n");
      return Plain(200, route->label, "ok\n");
    }
    case RouteKind::Favicon:
      // The snapshot store starts a counter for this route at status 204, so the two must change
      // together.
      return Plain(204, route->label, "");
    case RouteKind::Asset: {
      Response response;
      response.content_type = std::string(route->asset->content_type);
      response.body = std::string(route->asset->body);
      response.route = route->label;
      return response;
    }
  }
  // Each kind above returns, so this is reached only by a value outside the enumeration.
  return Plain(404, kOtherRoute, "Not found.\n");
}

}  // namespace web
