// orvane-web's routes: the answer of each method and path, from a snapshot, without a server.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "web/routes.h"

namespace {

// A fault of its own for each screen, so that an answer that shows another screen's is seen.
web::Fault FaultOf(web::ScreenId screen) {
  // The codes and texts differ in each case, so a test can tell from an answer's text whose fault
  // it shows. Call's fault is the one with two lines, which makes the page checks below go through
  // more than a single line.
  switch (screen) {
    case web::ScreenId::Main:
      return {100, {"Runtime error 100 at read of STATLOG.SL2."}};
    case web::ScreenId::Call:
      return {2, {"READ Error 100 on file USER.SL2", "I/O Error Code = 100"}};
    case web::ScreenId::Node:
      return {0, {"Error: File NODES.SL2 does not exists!"}};
  }
  return {};
}

// A snapshot whose named screens failed; the others were drawn.
web::SnapshotPointer Reading(std::initializer_list<web::ScreenId> failed = {}) {
  // Sequence 1 and one node row stand for a small successful reading. The faults go into an array
  // indexed by the screen's number, so failing one screen leaves the others' entries as they were.
  auto snapshot = std::make_shared<web::Snapshot>();
  snapshot->sequence = 1;
  snapshot->reading.nodes = {{1, std::string("Sysop"), 7, std::string("Using Sysop Program")}};
  for (web::ScreenId screen : failed)
    snapshot->reading.faults[static_cast<int>(screen)] = FaultOf(screen);
  // Rendering comes last because the documents are made from the snapshot as it stands here. A
  // fault set after this line would be in the reading but not in the documents served from it.
  snapshot->fresh = web::RenderFresh(*snapshot);
  return snapshot;
}

web::SnapshotPointer Good() { return Reading(); }

web::Served Serve(const web::SnapshotPointer& snapshot, web::Freshness freshness = {}) {
  // A null snapshot passes through here too, as the state before the first reading, so DocumentsAt
  // is also called with null. The default freshness stands for a snapshot that is not stale.
  return {snapshot, freshness, web::DocumentsAt(snapshot, freshness)};
}

web::Response Get(const char* path, const web::SnapshotPointer& snapshot,
                  std::optional<std::string_view> screen = std::nullopt) {
  // Leaving `screen` out means a request without the parameter, which is a different request from
  // one with an empty parameter.
  return web::Answer({"GET", path, screen}, Serve(snapshot), {});
}

using web::ScreenId;
constexpr ScreenId kMain = ScreenId::Main, kCall = ScreenId::Call, kNode = ScreenId::Node;

// Each screen's fault is its own: its page and its document answer 503, the other screens'
// answer as usual, and /healthz is 503 while any fails.
TEST(WebRoutes, EachRequestGetsItsAnswer) {
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string_view> screen;
    // The status with every screen drawn; with the main screen, the call log or the node screen
    // failing alone; with all three failing; with no snapshot yet.
    int good, main, call, node, all, none;
    const char* content_type;
    const char* route;
  };
  const char* kJson = "application/json; charset=utf-8";
  const char* kHtml = "text/html; charset=utf-8";
  const char* kText = "text/plain; charset=utf-8";
  // The six numbers follow the order of the states built in the loop below. In the first row the
  // main page is 200 when drawn, 503 when main fails, 200 when only the call log or the node
  // screen fails, then 503 with three faults and with no snapshot. /metrics keeps 200 through the
  // faults and turns to 503 only without a snapshot. Paths match to the letter: a trailing slash
  // or other case gives 404, and the lowercase method "get" gives 405.
  const Case kCases[] = {
      {"GET", "/", std::nullopt, 200, 503, 200, 200, 503, 503, kHtml, "/"},
      {"GET", "/", "main", 200, 503, 200, 200, 503, 503, kHtml, "/"},
      {"HEAD", "/", "call", 200, 200, 503, 200, 503, 503, kHtml, "/"},
      {"GET", "/", "node", 200, 200, 200, 503, 503, 503, kHtml, "/"},
      {"GET", "/", "nonsense", 200, 503, 200, 200, 503, 503, kHtml, "/"},
      {"GET", "/api/v1/statistics", std::nullopt, 200, 503, 200, 200, 503, 503, kJson,
       "/api/v1/statistics"},
      {"GET", "/api/v1/calls", std::nullopt, 200, 200, 503, 200, 503, 503, kJson, "/api/v1/calls"},
      {"GET", "/api/v1/nodes", std::nullopt, 200, 200, 200, 503, 503, 503, kJson, "/api/v1/nodes"},
      {"GET", "/metrics", std::nullopt, 200, 200, 200, 200, 200, 503,
       "text/plain; version=0.0.4; charset=utf-8", "/metrics"},
      {"GET", "/healthz", std::nullopt, 200, 503, 503, 503, 503, 503, kText, "/healthz"},
      {"GET", "/assets/screen.css", std::nullopt, 200, 200, 200, 200, 200, 200,
       "text/css; charset=utf-8", "asset"},
      {"GET", "/assets/screen.js", std::nullopt, 200, 200, 200, 200, 200, 200,
       "text/javascript; charset=utf-8", "asset"},
      {"GET", "/favicon.ico", std::nullopt, 204, 204, 204, 204, 204, 204, kText, "asset"},
      {"GET", "/index.html", std::nullopt, 404, 404, 404, 404, 404, 404, kText, "other"},
      {"GET", "/api/v1/nodes/", std::nullopt, 404, 404, 404, 404, 404, 404, kText, "other"},
      {"GET", "/API/V1/NODES", std::nullopt, 404, 404, 404, 404, 404, 404, kText, "other"},
      {"GET", "/assets/../CONFIG.SL2", std::nullopt, 404, 404, 404, 404, 404, 404, kText, "other"},
      {"POST", "/api/v1/nodes", std::nullopt, 405, 405, 405, 405, 405, 405, kText, "other"},
      {"OPTIONS", "/", std::nullopt, 405, 405, 405, 405, 405, 405, kText, "other"},
      {"get", "/", std::nullopt, 405, 405, 405, 405, 405, 405, kText, "other"},
  };
  for (const Case& c : kCases) {
    // The trace names the row in a failure message. A missing screen parameter prints like an
    // empty one, as value_or turns both into nothing after the equals sign.
    SCOPED_TRACE(std::string(c.method) + " " + c.path +
                 "?screen=" + std::string(c.screen.value_or("")));
    const web::Request request{c.method, c.path, c.screen};
    // Each snapshot is paired with its column of the row, so a new column needs a new pair here.
    // The last state has a null pointer, which is how the store looks before its first reading.
    const std::pair<web::SnapshotPointer, int> kStates[] = {{Good(), c.good},
                                                            {Reading({kMain}), c.main},
                                                            {Reading({kCall}), c.call},
                                                            {Reading({kNode}), c.node},
                                                            {Reading({kMain, kCall, kNode}), c.all},
                                                            {nullptr, c.none}};
    for (const auto& [snapshot, status] : kStates) {
      web::Response response = web::Answer(request, Serve(snapshot), {});
      EXPECT_EQ(response.status, status);
      // A screen's fault is shown as that screen's document or page would be.
      if (status != 503 || snapshot) {
        // The type goes unchecked for one combination, a 503 without a snapshot. A 204 or 404
        // without a snapshot is still checked, and so is a 503 caused by a fault.
        EXPECT_EQ(response.content_type, c.content_type);
      }
      // The route is a label and not the path asked for: unknown paths and refused methods share
      // "other", so odd requests cannot add labels of their own.
      EXPECT_STREQ(response.route, c.route);
      EXPECT_FALSE(response.event_stream);
      if (status == 405) {
        // at(0) throws if a 405 came without headers, so the test fails there instead of reading
        // past the end.
        EXPECT_EQ(response.headers.at(0).second, "GET, HEAD");
      }
    }
  }
  // The event stream stands apart from the table because the loop expects event_stream to be
  // false. It is asked for with no snapshot, so a client can connect before the first reading.
  web::Response stream = web::Answer({"GET", "/api/v1/events", std::nullopt}, Serve(nullptr), {});
  EXPECT_TRUE(stream.event_stream);
  EXPECT_EQ(stream.content_type, "text/event-stream; charset=utf-8");
}

// A failed screen's answers carry its own fault, never another screen's; the others are whole.
TEST(WebRoutes, AFailedScreenAnswersWithItsOwnFault) {
  const web::SnapshotPointer all = Reading({kMain, kCall, kNode});
  const web::SnapshotPointer call = Reading({kCall});
  struct Case {
    const char* path;
    ScreenId screen;
  };
  for (const Case& c : {Case{"/api/v1/statistics", kMain}, Case{"/api/v1/calls", kCall},
                        Case{"/api/v1/nodes", kNode}}) {
    SCOPED_TRACE(c.path);
    const web::Fault fault = FaultOf(c.screen);
    EXPECT_EQ(Get(c.path, all).body, web::ErrorJson(fault));
    const std::string alone = Get(c.path, call).body;
    // One comparison checks both directions: the calls document must equal the call log's fault,
    // and the other two must differ from it.
    EXPECT_EQ(alone == web::ErrorJson(FaultOf(kCall)), c.screen == kCall) << alone;
    const std::string_view name = web::kScreenNames[static_cast<int>(c.screen)];
    const std::string page = Get("/", all, name).body;
    // A failed screen's element has the class right after its name. A drawn one closes its tag
    // there, which is what the search further down relies on to tell them apart.
    EXPECT_NE(page.find("data-screen=\"" + std::string(name) + "\" class=\"fault\">"),
              std::string::npos)
        << page;
    for (const std::string& line : fault.lines)
      EXPECT_NE(page.find(">" + line + "</span>"), std::string::npos) << line << "\n" << page;
  }
  // The call log's fault leaves the other pages their screens.
  for (const char* screen : {"main", "node"}) {
    const std::string page = Get("/", call, screen).body;
    EXPECT_NE(page.find("<pre id=\"screen\" data-screen=\"" + std::string(screen) + "\">"),
              std::string::npos)
        << page;
    // Of the three faults only the call log's names USER.SL2, so finding it here would mean that
    // fault had leaked into another page.
    EXPECT_EQ(page.find("USER.SL2"), std::string::npos) << page;
  }
  EXPECT_EQ(Get("/healthz", call).body, "fault: call\n");
  EXPECT_EQ(Get("/healthz", all).body, "fault: main call node\n");
  EXPECT_EQ(Get("/healthz", Good()).body, "ok\n");
}

TEST(WebRoutes, TheScreenParameterPicksTheScreen) {
  // The names are matched by case: "NODE" falls back to main, as do an empty value and a missing
  // parameter.
  for (const auto& [screen, shown] :
       std::vector<std::pair<std::optional<std::string_view>, std::string>>{{std::nullopt, "main"},
                                                                            {"main", "main"},
                                                                            {"call", "call"},
                                                                            {"node", "node"},
                                                                            {"NODE", "main"},
                                                                            {"", "main"}}) {
    web::Response page = Get("/", Good(), screen);
    EXPECT_NE(page.body.find("<pre id=\"screen\" data-screen=\"" + shown + "\">"),
              std::string::npos)
        << shown;
  }
}

// The table is the one place a path is written: each path once, each answered under its label,
// and every asset built into the program among them.
TEST(WebRoutes, EveryRouteOfTheTableIsAnsweredUnderItsLabel) {
  // The set holds views and not copies, so the table's path texts must outlive the loop for the
  // lookups after it. insert reports false in `second` for a path already there.
  std::set<std::string_view> paths;
  for (const web::Route& route : web::Routes()) {
    SCOPED_TRACE(std::string(route.path));
    EXPECT_TRUE(paths.insert(route.path).second) << "twice in the table";
    // The copy supplies the terminating zero that a string_view does not promise. It lives until
    // the end of this statement, so the response must not point into it.
    web::Response response = Get(std::string(route.path).c_str(), Good());
    EXPECT_STREQ(response.route, route.label);
    EXPECT_NE(response.status, 404);
    // The summary is empty for assets and filled for the other routes, so a new route that is not
    // an asset needs one.
    EXPECT_EQ(route.summary.empty(), std::string_view(route.label) == "asset");
  }
  for (const web::Asset& asset : web::Assets()) EXPECT_TRUE(paths.contains(asset.path));
  for (const char* path : {"/", "/api/v1/statistics", "/api/v1/calls", "/api/v1/nodes",
                           "/api/v1/events", "/metrics", "/healthz", "/favicon.ico"})
    EXPECT_TRUE(paths.contains(path)) << path;
}

// A fresh snapshot's answers are the documents made once, when it was published; a stale one's
// say how old it is.
TEST(WebRoutes, StaleAnswersSaySoAndFreshOnesAreTheDocumentsMadeOnce) {
  web::SnapshotPointer snapshot = Good();
  for (const char* path : {"/api/v1/nodes", "/api/v1/calls", "/api/v1/statistics", "/"}) {
    SCOPED_TRACE(path);
    web::Response fresh = web::Answer({"GET", path, std::nullopt}, Serve(snapshot, {5, false}), {});
    web::Response stale = web::Answer({"GET", path, std::nullopt}, Serve(snapshot, {5, true}), {});
    // The second character tells the JSON paths from the page: it is 'a' in "/api/...", and for
    // "/" it is the string's terminating zero, which may be read.
    EXPECT_NE(fresh.body.find(path[1] == 'a' ? "\"stale\":false" : "As of"), std::string::npos);
    EXPECT_NE(stale.body.find(path[1] == 'a' ? "\"stale\":true" : "(stale: 5 s old)"),
              std::string::npos);
  }
  // The addresses are compared, not the texts: a snapshot that is not stale hands out its own
  // documents even at an age of 5, without rendering them again.
  EXPECT_EQ(web::DocumentsAt(snapshot, {5, false}).get(), &snapshot->fresh);
  EXPECT_EQ(Get("/api/v1/nodes", snapshot).body, web::NodesJson(*snapshot, {}));
}

TEST(WebRoutes, EveryAnswerCarriesTheSecurityHeaders) {
  const auto& headers = web::SecurityHeaders();
  // A header that is missing comes back as an empty string, which fails the comparisons below.
  // Names are compared by exact case.
  auto value = [&](const std::string& name) {
    for (const auto& [key, text] : headers)
      if (key == name) return text;
    return std::string();
  };
  // rfind with position 0 looks at the start only, so this checks that the policy begins with this
  // directive.
  EXPECT_EQ(value("Content-Security-Policy").rfind("default-src 'self'; ", 0), 0u);
  EXPECT_NE(value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(value("Cache-Control"), "no-store");
}

}  // namespace
