// orvane-web's routes: the answer of each method and path, from a snapshot, without a server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "web/routes.h"

namespace {

web::SnapshotPointer Good() {
  auto snapshot = std::make_shared<web::Snapshot>();
  snapshot->sequence = 1;
  snapshot->reading.nodes = {{1, std::string("Sysop"), 7, std::string("Using Sysop Program")}};
  snapshot->fresh = web::RenderFresh(*snapshot);
  return snapshot;
}

web::SnapshotPointer Failed() {
  auto snapshot = std::make_shared<web::Snapshot>();
  snapshot->reading.faults.fill(web::Fault{0, {"Error: File NODES.SL2 does not exists!"}});
  snapshot->fresh = web::RenderFresh(*snapshot);
  return snapshot;
}

TEST(WebRoutes, EachRequestGetsItsAnswer) {
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string_view> screen;
    int good, failed, none;  // the status from a good snapshot, a fault, no snapshot yet
    const char* content_type;
    const char* route;
  };
  const char* kJson = "application/json; charset=utf-8";
  const Case kCases[] = {
      {"GET", "/", std::nullopt, 200, 503, 503, "text/html; charset=utf-8", "/"},
      {"HEAD", "/", "call", 200, 503, 503, "text/html; charset=utf-8", "/"},
      {"GET", "/", "nonsense", 200, 503, 503, "text/html; charset=utf-8", "/"},
      {"GET", "/api/v1/statistics", std::nullopt, 200, 503, 503, kJson, "/api/v1/statistics"},
      {"GET", "/api/v1/calls", std::nullopt, 200, 503, 503, kJson, "/api/v1/calls"},
      {"GET", "/api/v1/nodes", std::nullopt, 200, 503, 503, kJson, "/api/v1/nodes"},
      {"GET", "/metrics", std::nullopt, 200, 200, 503, "text/plain; version=0.0.4; charset=utf-8",
       "/metrics"},
      {"GET", "/healthz", std::nullopt, 200, 503, 503, "text/plain; charset=utf-8", "/healthz"},
      {"GET", "/assets/screen.css", std::nullopt, 200, 200, 200, "text/css; charset=utf-8",
       "asset"},
      {"GET", "/assets/screen.js", std::nullopt, 200, 200, 200, "text/javascript; charset=utf-8",
       "asset"},
      {"GET", "/favicon.ico", std::nullopt, 204, 204, 204, "text/plain; charset=utf-8", "asset"},
      {"GET", "/index.html", std::nullopt, 404, 404, 404, "text/plain; charset=utf-8", "other"},
      {"GET", "/api/v1/nodes/", std::nullopt, 404, 404, 404, "text/plain; charset=utf-8", "other"},
      {"GET", "/API/V1/NODES", std::nullopt, 404, 404, 404, "text/plain; charset=utf-8", "other"},
      {"GET", "/assets/../CONFIG.SL2", std::nullopt, 404, 404, 404, "text/plain; charset=utf-8",
       "other"},
      {"POST", "/api/v1/nodes", std::nullopt, 405, 405, 405, "text/plain; charset=utf-8", "other"},
      {"OPTIONS", "/", std::nullopt, 405, 405, 405, "text/plain; charset=utf-8", "other"},
      {"get", "/", std::nullopt, 405, 405, 405, "text/plain; charset=utf-8", "other"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const web::Request request{c.method, c.path, c.screen};
    const std::pair<web::SnapshotPointer, int> kStates[] = {
        {Good(), c.good}, {Failed(), c.failed}, {nullptr, c.none}};
    for (const auto& [snapshot, status] : kStates) {
      web::Response response = web::Answer(request, snapshot, {}, {});
      EXPECT_EQ(response.status, status);
      if (status != 503) {
        EXPECT_EQ(response.content_type, c.content_type);
      }
      EXPECT_STREQ(response.route, c.route);
      EXPECT_FALSE(response.event_stream);
      if (status == 405) {
        EXPECT_EQ(response.headers.at(0).second, "GET, HEAD");
      }
    }
  }
  web::Response stream = web::Answer({"GET", "/api/v1/events", std::nullopt}, nullptr, {}, {});
  EXPECT_TRUE(stream.event_stream);
  EXPECT_EQ(stream.content_type, "text/event-stream; charset=utf-8");
}

TEST(WebRoutes, TheScreenParameterPicksTheScreen) {
  for (const auto& [screen, shown] :
       std::vector<std::pair<std::optional<std::string_view>, std::string>>{{std::nullopt, "main"},
                                                                            {"main", "main"},
                                                                            {"call", "call"},
                                                                            {"node", "node"},
                                                                            {"NODE", "main"},
                                                                            {"", "main"}}) {
    web::Response page = web::Answer({"GET", "/", screen}, Good(), {}, {});
    EXPECT_NE(page.body.find("<pre id=\"screen\" data-screen=\"" + shown + "\">"),
              std::string::npos)
        << shown;
  }
}

// A fresh snapshot's answers are made once, when it is published; a stale one's on each request,
// so that they say so.
TEST(WebRoutes, StaleAnswersSaySoAndFreshOnesAreTheDocumentsMadeOnce) {
  web::SnapshotPointer snapshot = Good();
  for (const char* path : {"/api/v1/nodes", "/api/v1/calls", "/api/v1/statistics", "/"}) {
    SCOPED_TRACE(path);
    web::Response fresh = web::Answer({"GET", path, std::nullopt}, snapshot, {5, false}, {});
    web::Response stale = web::Answer({"GET", path, std::nullopt}, snapshot, {5, true}, {});
    EXPECT_NE(fresh.body.find(path[1] == 'a' ? "\"stale\":false" : "As of"), std::string::npos);
    EXPECT_NE(stale.body.find(path[1] == 'a' ? "\"stale\":true" : "(stale: 5 s old)"),
              std::string::npos);
  }
  EXPECT_EQ(web::Answer({"GET", "/api/v1/nodes", std::nullopt}, snapshot, {}, {}).body,
            web::NodesJson(*snapshot, {}));
}

TEST(WebRoutes, EveryAnswerCarriesTheSecurityHeaders) {
  const auto& headers = web::SecurityHeaders();
  auto value = [&](const std::string& name) {
    for (const auto& [key, text] : headers)
      if (key == name) return text;
    return std::string();
  };
  EXPECT_EQ(value("Content-Security-Policy").rfind("default-src 'self'; ", 0), 0u);
  EXPECT_NE(value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(value("Cache-Control"), "no-store");
}

}  // namespace
