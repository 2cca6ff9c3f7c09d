// orvane-web on a sample board, on a loopback port: each route against what the board holds and
// what the viewer shows, the faults as the viewer reports them, the hostile requests and names,
// a read-only account, a node's lock, a change pushed to an open event stream, and SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbslib/record_fields.h"
#include "bbslib/records.h"
#include "platform/cp437.h"
#include "tests/e2e/web_fixture.h"
#include "tests/support/file_contents.h"
#include "tools/bbs_files.h"
#include "viewer/call_log_screen.h"
#include "viewer/node_screen.h"

namespace {

using namespace std::chrono_literals;
using e2e::HttpAnswer;
using e2e::HttpGet;
using e2e::HttpRequest;
using e2e::RunViewer;
using e2e::SampleBoard;
using e2e::ViewerRun;
using e2e::WebServer;
using nlohmann::json;
namespace fs = std::filesystem;

// Handed to WebServer as its third argument by the read-only test alone. File modes do not bind a
// process that runs as root, so mode bits by themselves would prove little there.
const std::string kUnprivileged = e2e::kHelpersDir + "/unprivileged";

// Lines without their trailing blanks, and no blank lines at the end.
std::string Trimmed(const std::string& text) {
  // Only spaces are cut, not tabs. "a  \n\nb\n\n" becomes "a\n\nb\n": the blank line in the middle
  // stays, the one at the end goes.
  std::istringstream in(text);
  std::string line, out;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Empty lines are kept here, so a screen with an empty row in the middle still lines up row by
    // row with the text it is compared with.
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Every kept line ends in a newline, whether or not the input's last one did. A text of blanks
  // alone gives an empty string.
  for (const std::string& kept : lines) out += kept + "\n";
  return out;
}

// The board's records hold CP437 bytes and the API answers in UTF-8, so an expected name passes
// through here before it is compared.
std::string Utf8(const std::string& cp437) { return platform::Cp437ToUtf8(cp437); }

// Uses EXPECT throughout, so one missing header is reported without ending the caller's loop;
// `what` tells which route the failure belongs to.
void ExpectSecurityHeaders(const HttpAnswer& answer, const std::string& what) {
  // rfind from position 0 can only match at the very start, so this asks for a prefix: default-src
  // has to be the first directive.
  EXPECT_EQ(answer.Header("content-security-policy").rfind("default-src 'self';", 0), 0u) << what;
  EXPECT_NE(answer.Header("content-security-policy").find("frame-ancestors 'none'"),
            std::string::npos)
      << what;
  EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(answer.Header("referrer-policy"), "no-referrer") << what;
  EXPECT_EQ(answer.Header("cache-control"), "no-store") << what;
}

// Runs the viewer on the same board for each path and compares its text with the page's, so a
// change to the drawing needs no edit here as long as both sides draw alike.
TEST(WebServer, EachScreenIsTheViewersOwnDrawing) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  // Pairs a path with the viewer's option for the same screen. No screen and an unknown screen
  // both fall back to the main one, and an extra parameter with markup characters changes nothing.
  const std::pair<const char*, const char*> kScreens[] = {{"/", "/MAIN"},
                                                          {"/?screen=main", "/MAIN"},
                                                          {"/?screen=call", "/CALL"},
                                                          {"/?screen=node&x=<y>", "/NODE"},
                                                          {"/?screen=bogus", "/MAIN"}};
  for (const auto& [path, option] : kScreens) {
    SCOPED_TRACE(path);
    HttpAnswer page = HttpGet(server.port(), path);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    ExpectSecurityHeaders(page, path);
    // No inline script or style: the policy can stay strict.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(page.body.find("style="), std::string::npos);
    // Relative, so that the page works under a proxy's path prefix.
    EXPECT_NE(page.body.find("<script src=\"assets/screen.js\" defer></script>"),
              std::string::npos);
    // Taken from the page as text, with a newline between rows and none after the last, which is
    // why 25 rows count 24 newlines.
    const std::string screen = e2e::ScreenTextOfPage(page.body);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 24) << "25 rows, one a line";
    // The viewer is run anew for each path, as its option picks the one screen it draws.
    ViewerRun viewer = RunViewer(board, option);
    EXPECT_EQ(viewer.code, 0);
    EXPECT_EQ(Trimmed(screen), Trimmed(viewer.text));
  }
  // The frame in the colours of orvane.ini: white (15) on blue (1).
  EXPECT_NE(HttpGet(server.port(), "/").body.find("<span class=\"f15 b1\">╔"), std::string::npos);
}

// Checks the JSON against two sources: the sample records the board was made from, and the board's
// files decoded again with the board's own layout code.
TEST(WebServer, TheApiGivesWhatTheBoardHolds) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();

  HttpAnswer nodes = HttpGet(server.port(), "/api/v1/nodes");
  ASSERT_EQ(nodes.status, 200);
  EXPECT_EQ(nodes.Header("content-type"), "application/json; charset=utf-8");
  ExpectSecurityHeaders(nodes, "nodes");
  json document = json::parse(nodes.body);
  EXPECT_EQ(document["stale"], false);
  // Only the length is checked, as the time differs from run to run. A date and time with a
  // numeric offset, such as 1993-03-06T09:12:00+00:00, has 25 characters.
  EXPECT_TRUE(document["as_of"].get<std::string>().size() == 25) << document["as_of"];
  const std::vector<tools::NodeRecord>& sample_nodes = board.Sample().nodes;
  // Record 0 of the node file is not a node in the answer, so the array is one shorter than the
  // records and node n stands at index n - 1.
  ASSERT_EQ(document["nodes"].size(), sample_nodes.size() - 1);
  for (std::size_t n = 1; n < sample_nodes.size(); ++n) {
    const json& node = document["nodes"][n - 1];
    EXPECT_EQ(node["node"], n);
    EXPECT_EQ(node["status_code"], sample_nodes[n].status);
    // A node without a user name has null for both user and status text, though its status code is
    // still given and was checked just above.
    if (sample_nodes[n].user_name.empty()) {
      EXPECT_TRUE(node["user"].is_null() && node["status"].is_null()) << node;
    } else {
      EXPECT_EQ(node["user"], Utf8(sample_nodes[n].user_name));
      EXPECT_EQ(node["status"], viewer::NodeStatusText(sample_nodes[n].status));
    }
  }

  json calls = json::parse(HttpGet(server.port(), "/api/v1/calls").body);
  // Decoded from the file on the board, not taken from the sample in memory, so the test reads the
  // same bytes as the server.
  const tools::CallLogFile log =
      tools::CallLogFile::Decode(testing_support::ReadBytes(board.File("LOG.SL2")));
  const tools::UserFile& users = board.Sample().users;
  ASSERT_EQ(calls["calls"].size(), 19u);
  for (int row = 1; row <= 19; ++row) {
    // Row 1 to 19 becomes a log entry through the viewer's own function, so the API has to list
    // the calls in the order of the viewer's screen.
    const tools::CallLogEntry& entry = log.Entry(viewer::CallLogEntryForRow(log.newest_entry, row));
    // User numbers count from 1, so user 1 is records[0]. With at(), a number outside the file
    // throws and fails the test instead of reading past the vector.
    const tools::UserRecord& user = users.records.at(entry.user_number - 1);
    const json& call = calls["calls"][row - 1];
    // The entry stores no name, only which of the user's two names to show, so the expected text
    // comes from the user record.
    EXPECT_EQ(call["name"], Utf8(entry.name_choice ? user.alternate_name : user.primary_name));
    EXPECT_EQ(call["info"], Utf8(user.info_line));
    char date[16], time[8];
    // Years hold two digits and turn over at 80: 93 gives 1993, 80 gives 1980 and 5 gives 2005.
    std::snprintf(
        date, sizeof date, "%04d-%02d-%02d",
        entry.call_date.year >= 80 ? 1900 + entry.call_date.year : 2000 + entry.call_date.year,
        entry.call_date.month, entry.call_date.day);
    std::snprintf(time, sizeof time, "%02d:%02d", entry.call_time.hour, entry.call_time.minute);
    EXPECT_EQ(call["date"], date);
    EXPECT_EQ(call["time"], time);
  }
  // The sample's longest name runs past the screen's column; the API gives it whole.
  EXPECT_NE(calls.dump().find("Rusty Nail of the Western Frontier Guild"), std::string::npos);

  json statistics = json::parse(HttpGet(server.port(), "/api/v1/statistics").body);
  const tools::Bytes record = testing_support::ReadBytes(board.File("STATLOG.SL2"));
  namespace layout = bbslib::statlog_layout;
  // Ties each period's key in the JSON to the place of its counter within a group, as StatCounter
  // takes it.
  const std::pair<const char*, std::size_t> kPeriods[] = {
      {"today", layout::kToday},
      {"sysop_session", layout::kSinceSysopSession},
      {"global_reset", layout::kSinceGlobalReset},
      {"install", layout::kSinceInstall}};
  // In the order of the record's groups, which count from 1: group 1 is calls and group 6 is
  // downloads. Reordering this list would compare the wrong counters.
  const char* kCounters[] = {"calls",     "messages", "sysop_mail",
                             "new_users", "uploads",  "downloads"};
  for (const auto& [period, counter] : kPeriods)
    for (int group = 1; group <= 6; ++group)
      EXPECT_EQ(statistics["periods"][period][kCounters[group - 1]],
                bbslib::StatCounter(record.data(), group, counter))
          << period << " " << kCounters[group - 1];
  // The current day has no starting time to report, while the install period carries the one from
  // the record.
  EXPECT_TRUE(statistics["periods"]["today"]["since"].is_null());
  EXPECT_EQ(statistics["periods"]["install"]["since"], "1993-03-06T09:12:00");

  HttpAnswer health = HttpGet(server.port(), "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  for (const char* asset : {"/assets/screen.css", "/assets/screen.js", "/favicon.ico"}) {
    HttpAnswer answer = HttpGet(server.port(), asset);
    // The icon is answered with 204, no content, so that a browser's own request for it is not an
    // error; the other two are real files.
    EXPECT_EQ(answer.status, std::string(asset) == "/favicon.ico" ? 204 : 200) << asset;
    ExpectSecurityHeaders(answer, asset);
  }
}

// What promtool says of a metrics text (nothing when it passes), and whether it passed.
std::pair<bool, std::string> PromtoolCheck(const SampleBoard& board, const std::string& metrics) {
  // Both files go beside the board's directory, not into it, so the check adds nothing to the
  // directory the server is serving.
  const fs::path file = board.Directory().parent_path() / "metrics.txt";
  // The stream is a temporary, destroyed at the end of the statement. That flushes and closes the
  // file before promtool opens it.
  std::ofstream(file) << metrics;
  const fs::path report = board.Directory().parent_path() / "promtool.txt";
  // Needs promtool on the PATH; without it the shell exits with a code other than 0 and the check
  // fails. Output and errors go to one report, and the quotes keep a path with spaces whole.
  int status = std::system(
      ("promtool check metrics < '" + file.string() + "' > '" + report.string() + "' 2>&1")
          .c_str());
  // WEXITSTATUS means something only after a normal exit, hence WIFEXITED first. The callers also
  // want the report empty, as remarks may come with an exit code of 0.
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, testing_support::ReadText(report)};
}

// Looks at the metrics twice: promtool judges the format, then a few exact lines are compared with
// the sample's numbers.
TEST(WebServer, MetricsPassPromtool) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  // These two requests are made for their counters: below, the nodes route must stand at one 200,
  // and the unknown path at one 404 under the route "other". Another request to either route
  // before the metrics are fetched would change the expected counts.
  HttpGet(server.port(), "/api/v1/nodes");
  HttpGet(server.port(), "/nothing");
  HttpAnswer metrics = HttpGet(server.port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  auto [passed, report] = PromtoolCheck(board, metrics.body);
  EXPECT_TRUE(passed) << report;
  EXPECT_EQ(report, "") << "promtool reports nothing";
  const tools::StatLogFile stat_log = board.Sample().stat_log;
  const std::vector<tools::NodeRecord>& nodes = board.Sample().nodes;
  // Skips record 0, as the API does, and counts nodes without a user as the ones the metrics call
  // "Waiting...".
  const auto waiting =
      std::count_if(nodes.begin() + 1, nodes.end(),
                    [](const tools::NodeRecord& node) { return node.user_name.empty(); });
  // Each line is sought with its newline, so a value of 1 does not match 10. The std::string
  // around the plain literals gives the braced list a single element type; mixed with the
  // concatenated strings, bare literals would not compile.
  for (const std::string& line :
       {"orvane_board_activity{period=\"today\",kind=\"calls\"} " +
            std::to_string(stat_log.Group(1).today),
        std::string("orvane_snapshot_failed 0"),
        "orvane_board_activity_since_install_total{kind=\"calls\"} " +
            std::to_string(stat_log.Group(1).since_install),
        std::string("orvane_screen_fault{screen=\"call\"} 0"),
        "orvane_board_nodes{status=\"Waiting...\"} " + std::to_string(waiting),
        std::string("orvane_web_requests_total{route=\"/api/v1/nodes\",code=\"200\"} 1"),
        std::string("orvane_web_requests_total{route=\"other\",code=\"404\"} 1")})
    EXPECT_NE(metrics.body.find(line + "\n"), std::string::npos) << line << "\n" << metrics.body;
}

// Sends each bad request to one and the same server, so that a request which brings it down or
// wedges it also shows in the cases after it and in the last check.
TEST(WebServer, HostileRequestsGetTheirRefusal) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  struct Case {
    const char* method;
    std::string path;
    std::string headers;
    int status;
  };
  // Longer than the server takes either in the request line or in a header: the same string is
  // answered with 414 in the path and with 431 in a header.
  const std::string big(20000, 'a');
  // Three kinds of refusal: a method other than GET or HEAD gets 405, a path that is not exactly a
  // route gets 404, and a request that is too long or that announces a body on a GET gets 413, 414
  // or 431.
  const Case kCases[] = {
      {"POST", "/", "Content-Length: 3\r\n", 405},
      {"PUT", "/api/v1/nodes", "", 405},
      {"DELETE", "/metrics", "", 405},
      {"GET", "/CONFIG.SL2", "", 404},
      {"GET", "/../CONFIG.SL2", "", 404},
      {"GET", "/%2e%2e/CONFIG.SL2", "", 404},
      {"GET", "/api/v1/nodes/../../etc/passwd", "", 404},
      {"GET", "/assets/", "", 404},
      // An encoded NUL does not end the path before it.
      {"GET", "/healthz%00xyz", "", 404},
      {"GET", "/%00", "", 404},
      {"GET", "/api/v1/nodes%00", "", 404},
      {"GET", "/api/v1/nodes", "Content-Length: 5\r\n", 413},
      {"GET", "/api/v1/nodes", "Transfer-Encoding: chunked\r\n", 413},
      {"GET", "/" + big, "", 414},
      {"GET", "/", "X-Big: " + big + "\r\n", 431},
  };
  for (const Case& request : kCases) {
    // The path is cut to 40 characters, or the 20000-byte one would flood the failure message.
    SCOPED_TRACE(std::string(request.method) + " " + request.path.substr(0, 40));
    HttpAnswer answer = HttpRequest(server.port(), request.method, request.path, request.headers);
    EXPECT_EQ(answer.status, request.status);
    // A 405 has to name the methods that are allowed, so the header is asked for in these cases
    // alone.
    if (request.status == 405) {
      EXPECT_EQ(answer.Header("allow"), "GET, HEAD");
    }
  }
  // HEAD is answered with the status of a GET but without its body.
  HttpAnswer head = e2e::HttpRequest(server.port(), "HEAD", "/api/v1/nodes");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // Still serving after all that.
  EXPECT_EQ(HttpGet(server.port(), "/healthz").status, 200);
}

// Faults as the viewer meets them on the same board: the same exit code, the same lines, on
// the screens whose files are bad.
struct Fault {
  const char* what;
  std::vector<const char*> screens;  // the screens the fault is of, as the page names them
  const char* option;                // the viewer's screen that meets the fault
  // Damages the files of a board that is already being served, so the server has to notice the
  // change by itself.
  std::function<void(const SampleBoard&)> spoil;
  // Both the viewer's exit code and the "code" in the API's error. It may be 0, as for a missing
  // LOG.SL2, so a code of 0 does not mean that all is well; the 503 tells.
  int code;
  std::string first_line;  // %s: the board's directory
};

// Any name other than "main" and "call" gives the nodes route, so a misspelt screen in the table
// would be tested as the node screen.
const char* RouteOfScreen(const std::string& screen) {
  if (screen == "main") return "/api/v1/statistics";
  if (screen == "call") return "/api/v1/calls";
  return "/api/v1/nodes";
}

// Each fault goes through the same steps: serve a whole board, spoil it, wait for the 503, compare
// with a viewer run on the spoilt files, then write the files back and wait for the 200.
TEST(WebServer, FaultsAre503WithTheViewersMessageUntilTheBoardIsWhole) {
  const std::vector<Fault> kFaults = {
      {"LOG.SL2 missing",
       {"call"},
       "/CALL",
       [](const SampleBoard& board) { fs::remove(board.File("LOG.SL2")); },
       0,
       "Error: File %s/LOG.SL2 does not exists!"},
      {"STATLOG.SL2 cut",
       {"main"},
       "/MAIN",
       [](const SampleBoard& board) { fs::resize_file(board.File("STATLOG.SL2"), 100); },
       100,
       "Runtime error 100 at read of %s/STATLOG.SL2."},
      {"USER.SL2 cut",
       {"call"},
       "/CALL",
       [](const SampleBoard& board) { fs::resize_file(board.File("USER.SL2"), 300); },
       2,
       "READ Error 100 on file %s/USER.SL2"},
      // An ordinary state of a board: the newest call names a user the user file does not hold.
      {"a call of a user beyond USER.SL2",
       {"call"},
       "/CALL",
       [](const SampleBoard& board) {
         // A copy of the sample's log: changing the entry leaves the sample itself as it was.
         tools::CallLogFile log = board.Sample().call_log;
         // Numbers count from 1, so with N records the last valid user is N; N + 5 lies beyond the
         // end.
         log.Entry(tools::CallLogFile::EntryNamed(log.newest_entry)).user_number =
             static_cast<std::int32_t>(board.Sample().users.records.size()) + 5;
         testing_support::WriteBytes(board.File("LOG.SL2"), log.Encode());
       },
       2,
       "READ Error 100 on file %s/USER.SL2"},
      {"NODES.SL2 shorter than NodeCount",
       {"node"},
       "/NODE",
       [](const SampleBoard& board) {
         // Cuts on a record boundary: records 0 to 4 stay whole and the next read finds nothing.
         fs::resize_file(board.File("NODES.SL2"), 5 * bbslib::node_layout::kSize);
       },
       100,
       "Runtime error 100 at read of %s/NODES.SL2."},
      {"CONFIG.SL2 of another size",
       {"main", "call", "node"},
       "/MAIN",
       [](const SampleBoard& board) { fs::resize_file(board.File("CONFIG.SL2"), 100); },
       1,
       "Version mismatch -- Please run CONFIG program"},
  };
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.what);
    // A new board and server for each fault, so nothing of one fault is left over for the next.
    SampleBoard board;
    WebServer server(board);
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    // Taken before the damage, as the whole board is put back from it at the end of the loop.
    const e2e::Snapshot whole = board.Take();
    fault.spoil(board);
    // Waits for the error before any route is asked, for until the server has read the board again
    // it still answers from the last good snapshot.
    ASSERT_TRUE(server.WaitForHealth(503)) << "no error snapshot after the change";

    ViewerRun viewer = RunViewer(board, fault.option);
    EXPECT_EQ(viewer.code, fault.code);
    // The viewer writes its lines where its cursor stands: a line may wrap at the screen's edge.
    std::string flat = viewer.text;
    // Without its newlines the viewer's text holds a wrapped message in one piece, so a plain
    // search finds it.
    std::erase(flat, '\n');
    std::string first = fault.first_line;
    // Puts the board's directory in place of %s. The CONFIG.SL2 message has no %s and is used as
    // it stands.
    if (std::size_t at = first.find("%s"); at != std::string::npos)
      first.replace(at, 2, board.Directory().string());
    // Fetched once, after the 503 was seen, and searched for every screen of the fault.
    HttpAnswer metrics = HttpGet(server.port(), "/metrics");
    for (const std::string screen : fault.screens) {
      SCOPED_TRACE(screen);
      const char* route = RouteOfScreen(screen);
      HttpAnswer answer = HttpGet(server.port(), route);
      EXPECT_EQ(answer.status, 503) << route;
      json error = json::parse(answer.body)["error"];
      EXPECT_EQ(error["code"], fault.code) << route;
      std::string message = error["message"];
      // For a message of one line find gives npos and substr keeps all of it; otherwise only the
      // first line is compared here and the rest below.
      EXPECT_EQ(message.substr(0, message.find('\n')), first) << route;
      // Every line of it is one the viewer writes.
      std::istringstream lines(message);
      for (std::string line; std::getline(lines, line);)
        EXPECT_NE(flat.find(line), std::string::npos) << line << "\n" << viewer.text;
      HttpAnswer page = HttpGet(server.port(), "/?screen=" + screen);
      EXPECT_EQ(page.status, 503);
      EXPECT_NE(e2e::ScreenTextOfPage(page.body).find(first), std::string::npos) << page.body;
      // The fault and its code are separate metrics, so a fault whose code is 0 can still be told
      // from no fault.
      for (const std::string& line :
           {"orvane_screen_fault{screen=\"" + screen + "\"} 1",
            "orvane_screen_fault_code{screen=\"" + screen + "\"} " + std::to_string(fault.code)})
        EXPECT_NE(metrics.body.find(line + "\n"), std::string::npos) << line << "\n"
                                                                     << metrics.body;
    }
    EXPECT_NE(metrics.body.find("orvane_snapshot_failed 1\n"), std::string::npos);
    auto [passed, report] = PromtoolCheck(board, metrics.body);
    EXPECT_TRUE(passed && report.empty()) << report;

    // Writes every file back, not only the spoilt one: a removed file is made again and a cut one
    // gets its full length.
    for (const auto& [name, state] : whole)
      testing_support::WriteBytes(board.File(name), state.bytes);
    EXPECT_TRUE(server.WaitForHealth(200)) << "the whole board again clears the fault";
    for (const char* route : {"/api/v1/statistics", "/api/v1/calls", "/api/v1/nodes"})
      EXPECT_EQ(HttpGet(server.port(), route).status, 200) << route;
  }
}

// orvane.ini and CONFIG.SL2 beside the data files, the usual layout: a change to either is
// seen at once, not at the next refresh.
TEST(WebServer, AChangeToTheSettingsOrConfigurationIsSeenAtOnce) {
  // The refresh is set far beyond the 2 s waits below, so a change seen within them cannot be owed
  // to the regular refresh. The lines of the file end in a carriage return.
  const std::string kSlowRefresh = "[General]\rRefresh=30\r";
  {
    SampleBoard board(8, kSlowRefresh);
    WebServer server(board);
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    ASSERT_TRUE(server.WaitForHealth(200));
    // Colour 13 must not be on the page yet, or the loop below would succeed before the new
    // settings were read.
    ASSERT_EQ(HttpGet(server.port(), "/").body.find("\"f13 "), std::string::npos);
    // Keeps the slow refresh in the new settings too, so that the only difference is the colour of
    // the lines.
    const std::string ini = "[Colors]\rLines=13\r" + kSlowRefresh;
    testing_support::WriteBytes(board.File("orvane.ini"), tools::Bytes(ini.begin(), ini.end()));
    bool seen = false;
    // 40 tries with a pause of 50 ms each make the 2 s of the message, the requests' own time
    // aside.
    for (int tries = 0; tries < 40 && !seen; ++tries) {
      std::this_thread::sleep_for(50ms);
      seen = HttpGet(server.port(), "/").body.find("\"f13 ") != std::string::npos;
    }
    EXPECT_TRUE(seen) << "the new colour of the lines is not shown within 2 s";
  }
  {
    SampleBoard board(8, kSlowRefresh);
    WebServer server(board);
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    ASSERT_TRUE(server.WaitForHealth(200));
    // A size of 0 makes the configuration unreadable, so the change shows in the health check as a
    // 503.
    fs::resize_file(board.File("CONFIG.SL2"), 0);
    EXPECT_TRUE(server.WaitForHealth(503, 2s)) << "the changed CONFIG.SL2 is not seen within 2 s";
  }
}

// Takes write permission from the board, asks for every kind of route, and compares the files from
// before the server's start with those after its end.
TEST(WebServer, ServesABoardItMayOnlyRead) {
  SampleBoard board;
  for (const auto& entry : fs::directory_iterator(board.Directory()))
    fs::permissions(entry.path(), fs::perms(0444));
  // Without write permission on the directory no file can be created, renamed or removed in it, so
  // a server that needed a lock or temporary file there would fail.
  fs::permissions(board.Directory(), fs::perms(0555));
  const e2e::Snapshot before = board.Take();
  {
    WebServer server(board, {}, {kUnprivileged});
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    for (const char* route : {"/", "/?screen=call", "/?screen=node", "/api/v1/nodes",
                              "/api/v1/calls", "/api/v1/statistics", "/metrics", "/healthz"})
      EXPECT_EQ(HttpGet(server.port(), route).status, 200) << route << "\n"
                                                           << HttpGet(server.port(), route).body;
    // Ended inside the block, so the comparison below also covers whatever the server does while
    // it shuts down.
    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(2s), 0);
  }
  EXPECT_EQ(e2e::ChangedFiles(before, board.Take()), std::vector<std::string>{});
  // Removing a file takes write permission on its directory, whatever the file's own mode, so the
  // directory gets it back before the board is cleaned up.
  fs::permissions(board.Directory(), fs::perms(0755));
}

// Puts markup in one node's user name and control bytes in another's, then follows both through
// the JSON and the page.
TEST(WebServer, HostileNamesAreGlyphsAndRunNothing) {
  SampleBoard board;
  std::vector<tools::NodeRecord> nodes = board.Sample().nodes;
  const std::string script = "<script>alert(1)</script>";
  // The length is given because of the NUL in the middle: without it the string would end after
  // the first 4 of its 11 bytes.
  const std::string controls("\x1b[2J\x00\r\n\x7f\x07\"\\", 11);
  nodes[1].user_name = script;
  nodes[2].user_name = controls;
  // Written before the server starts, so its first reading already holds these names and no
  // waiting is needed.
  testing_support::WriteBytes(board.File("NODES.SL2"), tools::EncodeNodeFile(nodes));
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();

  HttpAnswer answer = HttpGet(server.port(), "/api/v1/nodes");
  ASSERT_EQ(answer.status, 200);
  // Not even a newline is allowed in the JSON, so a raw control byte from a name cannot pass as
  // formatting.
  for (char c : answer.body)
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << "a raw control byte";
  json document = json::parse(answer.body);
  EXPECT_EQ(document["nodes"][0]["user"], script);
  EXPECT_EQ(document["nodes"][1]["user"], Utf8(controls));
  // Spells out the CP437 glyphs: escape is an arrow, NUL a space, then carriage return, line feed,
  // 0x7f and 0x07 a glyph each. The quote and the backslash come back as themselves once the JSON
  // is parsed.
  EXPECT_EQ(document["nodes"][1]["user"], "←[2J \u266a\u25d9\u2302\u2022\"\\");

  HttpAnswer page = HttpGet(server.port(), "/?screen=node");
  EXPECT_EQ(page.body.find(script), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The page, unlike the JSON, is laid out in lines, so the newline is the one control byte let
  // through.
  for (char c : page.body)
    EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f);
  // Read as text, the page still shows the name in full: it was escaped, not cut or dropped.
  EXPECT_NE(e2e::ScreenTextOfPage(page.body).find(script), std::string::npos);
}

// Opens two streams, changes one node on the board, and expects both to receive the new row
// without asking for it.
TEST(WebServer, AChangeGoesOutOnEveryEventStream) {
  SampleBoard board;
  // The cap equals the number of clients below, so that a single further request goes over it.
  WebServer server(board, {"--max-event-streams", "2"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  e2e::EventStreamClient first(server.port()), second(server.port());
  for (e2e::EventStreamClient* stream : {&first, &second}) {
    // A new stream begins with the current snapshot, before anything changes. Taking it here
    // leaves only later events for the loops below.
    std::string data = stream->NextSnapshot();
    ASSERT_FALSE(data.empty());
    EXPECT_NE(data.find("Parity Error"), std::string::npos);
  }
  // Past the cap, a stream is refused and the others go on.
  EXPECT_EQ(HttpGet(server.port(), "/api/v1/events").status, 503);

  std::vector<tools::NodeRecord> nodes = board.Sample().nodes;
  nodes[2].user_name = "Newcomer";
  nodes[2].status = tools::kReadingMessages;
  testing_support::WriteBytes(board.File("NODES.SL2"), tools::EncodeNodeFile(nodes));
  for (e2e::EventStreamClient* stream : {&first, &second}) {
    std::string data;
    // Looks through up to five events, as one that does not yet hold the change may come first.
    for (int events = 0; events < 5 && data.find("Newcomer") == std::string::npos; ++events)
      data = stream->NextSnapshot(3s);
    ASSERT_NE(data.find("Newcomer"), std::string::npos) << "the change was not pushed";
    json event = json::parse(data);
    std::string row;
    // A row arrives as a list of runs, each with its text at index 1; joined, they give the row's
    // text whatever its colours are.
    for (const json& run : event["screens"]["node"]["rows"]["4"]) row += run[1].get<std::string>();
    // 42 counts bytes, not columns: the frame's ║ takes three bytes in UTF-8, so this is the first
    // 40 columns.
    EXPECT_EQ(row.substr(0, 42), "║  2  Newcomer                   Reading");
  }
}

// Sets only the limit for one address, so the refusal of the third stream and the welcome for the
// other address both come from counting by address.
TEST(WebServerLimits, OneAddressGetsNoMoreThanItsShareOfTheEventStreams) {
  SampleBoard board;
  WebServer server(board, {"--max-streams-per-address", "2"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  e2e::EventStreamClient first(server.port()), second(server.port());
  ASSERT_FALSE(first.NextSnapshot().empty());
  ASSERT_FALSE(second.NextSnapshot().empty());
  EXPECT_EQ(HttpGet(server.port(), "/api/v1/events").status, 503) << "a third from 127.0.0.1";
  e2e::EventStreamClient other(server.port(), "127.0.0.2");
  EXPECT_FALSE(other.NextSnapshot().empty()) << "another address still gets a stream";
}

// With a single slot, a new stream can only be served once the server has noticed that the earlier
// client is gone.
TEST(WebServerLimits, AStreamWhoseClientWentAwayFreesItsSlotWithinASecond) {
  SampleBoard board;
  WebServer server(board, {"--max-event-streams", "1"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  {
    e2e::EventStreamClient gone(server.port());
    ASSERT_FALSE(gone.NextSnapshot().empty());
  }
  // Started after the block, when the first client has been destroyed, so it measures only how
  // long the slot takes to come free.
  const auto start = std::chrono::steady_clock::now();
  bool served = false;
  while (!served && std::chrono::steady_clock::now() - start < 2s) {
    // A refused stream gets no second chance, so each try opens a new one. No try starts after 2
    // s, though the last may still wait its 500 ms.
    e2e::EventStreamClient next(server.port());
    served = !next.NextSnapshot(500ms).empty();
  }
  EXPECT_TRUE(served) << "the slot is still taken 2 s after its client went";
  if (served)
    std::printf("a dropped stream's slot free again after %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
}

// Holds a node's lock so that a new reading cannot finish, and checks that requests go on being
// answered from the last snapshot until the lock is gone.
TEST(WebServer, ANodesLockDelaysTheSnapshotNeverARequest) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  // Node 1's record held as a node holds it while it writes.
  e2e::HeldLock holder(board.File("NODES.SL2"), "ofd", bbslib::node_layout::kSize,
                       bbslib::node_layout::kSize);
  // The lock starts one record into the file and is one record long, which is record 1. Without it
  // the reading would finish at once and nothing would turn stale.
  ASSERT_TRUE(holder.Held());
  e2e::EventStreamClient stream(server.port());
  ASSERT_FALSE(stream.NextSnapshot().empty());
  server.process().Signal(SIGHUP);  // a reading now, which meets the lock
  bool stale = false;
  for (int tries = 0; tries < 100 && !stale; ++tries) {
    std::this_thread::sleep_for(30ms);
    HttpAnswer answer = HttpGet(server.port(), "/api/v1/nodes");
    // Every answer in the loop has to be a 200: the reading waits for the lock, the requests must
    // not.
    ASSERT_EQ(answer.status, 200);
    stale = json::parse(answer.body)["stale"];
  }
  EXPECT_TRUE(stale) << "the last snapshot is served, marked stale";
  EXPECT_NE(HttpGet(server.port(), "/metrics").body.find("orvane_snapshot_stale 1\n"),
            std::string::npos);
  // The page is told too: the same snapshot again, marked stale with its age.
  std::string status;
  for (int events = 0; events < 5 && status.find("(stale: ") == std::string::npos; ++events) {
    std::string data = stream.NextSnapshot(2s);
    // An empty result is a wait that ran out, not JSON, so it is passed over and the loop tries
    // again.
    if (!data.empty()) status = json::parse(data)["status"];
  }
  EXPECT_NE(status.find("(stale: "), std::string::npos) << status;
  // No second SIGHUP follows: with the lock gone, the server has to get to a fresh snapshot by
  // itself.
  EXPECT_TRUE(holder.Release());
  bool fresh = false;
  for (int tries = 0; tries < 100 && !fresh; ++tries) {
    std::this_thread::sleep_for(20ms);
    fresh = !json::parse(HttpGet(server.port(), "/api/v1/nodes").body)["stale"].get<bool>();
  }
  EXPECT_TRUE(fresh);
}

// Both signals have to end the server in good order, each tried on a server of its own.
TEST(WebServer, SigtermEndsStreamsAndTheServerWithinASecond) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SampleBoard board;
    WebServer server(board);
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    // An event stream does not end by itself, so a server that waited for its open answers to
    // finish would hang here.
    e2e::EventStreamClient stream(server.port());
    ASSERT_FALSE(stream.NextSnapshot().empty());
    const auto start = std::chrono::steady_clock::now();
    server.process().Signal(signal_number);
    EXPECT_TRUE(stream.Ended(1s));
    EXPECT_EQ(server.process().Wait(1s), 0);
    // The two waits above may take up to 1 s each; this holds them to 1 s together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

// Runs the program itself through the shell, without the WebServer helper, as each of these
// command lines makes it write something and exit.
TEST(WebServer, CommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string output;  // a part of what it writes
  };
  const Case kCases[] = {
      {{"--help"}, 0, "Usage: orvane-web [OPTION]..."},
      {{"--version"}, 0, "orvane-web 1.0"},
      {{"--bogus"}, 64, "orvane-web: unknown option '--bogus'"},
      {{"--listen", "localhost:80"}, 64, "is not an address and port"},
      {{"--listen"}, 64, "needs a value"},
      {{"--max-connections=0"}, 64, "needs a number"},
  };
  SampleBoard board;
  for (const Case& run : kCases) {
    std::string command = "'" + e2e::kWebServer + "'";
    // Each word is quoted for the shell, so none of the arguments may hold a single quote.
    for (const std::string& word : run.arguments) command += " '" + word + "'";
    const fs::path out = board.Directory().parent_path() / "out.txt";
    int status = std::system((command + " > '" + out.string() + "' 2>&1").c_str());
    // A program ended by a signal counts as -1, which is no code in the table, so a crash cannot
    // pass as an expected exit.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, run.code) << command;
    std::string text = testing_support::ReadText(out);
    EXPECT_NE(text.find(run.output), std::string::npos) << text;
    // A mistake on the command line is answered with exactly one line, not with the whole usage
    // text.
    if (run.code == 64) {
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
  }
}

}  // namespace

namespace {

// A connection from one loopback address that sends a request slowly, a byte at a time.
class SlowClient {
 public:
  // The socket does not block, so a loop over many clients is not held up by one whose buffer is
  // full or that has nothing to read.
  SlowClient(const std::string& from, int port)
      : socket_(e2e::ConnectFrom(from, port, /*blocking=*/false)) {}
  // The object owns the descriptor. The tests keep clients behind unique_ptr, as a copy would
  // close the same socket twice.
  ~SlowClient() { close(socket_); }
  void SendByte() {
    // Goes round the text again at its end; the - 1 leaves out the terminating NUL.
    const char byte = kRequest[sent_ % (sizeof kRequest - 1)];
    // Counts only a byte that went out, so one that did not fit is sent again next time.
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
    // test program.
    if (send(socket_, &byte, 1, MSG_NOSIGNAL) == 1) ++sent_;
  }
  // Has the server closed it (or refused it)?
  bool Closed() {
    char byte;
    // Peeks without taking the byte. 0 is an orderly close and an error such as a reset also
    // counts as closed; EAGAIN only says that nothing has arrived, and waiting data counts as
    // open.
    ssize_t got = recv(socket_, &byte, 1, MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  // Has no blank line, not even where its end meets its beginning again, so the headers are never
  // complete however long a client sends.
  static constexpr char kRequest[] = "GET / HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  int socket_;
  std::size_t sent_ = 0;
};

// Fills the server with 1000 unfinished requests, then checks that an ordinary one is still
// answered and that none of the slow ones was dropped. The time is printed, not tested.
TEST(WebServerLimits, AThousandSlowClientsKeepNoOneElseWaiting) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raises the soft limit to 4096 or to the hard limit, whichever is less, and never lowers it:
  // 1024 becomes 4096, while 8192 stays. This comes before the server is started, as a child
  // process inherits the limit.
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
  setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, 1100u) << "too few descriptors for the test";
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < 1000; ++i)
    slow.push_back(
        std::make_unique<SlowClient>("127.0.1." + std::to_string(2 + i / 4), server.port()));
  // A round lasts about 100 ms, whatever the counter's name says: long enough for new bytes each
  // time, short enough for the clients to be kept.
  for (int second = 0; second < 3; ++second) {
    // Gives the server something to read on every slow connection just before the timed request.
    for (auto& client : slow) client->SendByte();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpGet(server.port(), "/api/v1/nodes").status, 200);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("an answer beside 1000 slow clients in %.2f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
    std::this_thread::sleep_for(100ms);
  }
  int open = 0;
  for (auto& client : slow) open += !client->Closed();
  EXPECT_EQ(open, 1000) << "the slow clients are within the limits, and kept";
}

// Takes up the whole share of one address with idle connections, then tries a further one from
// there, one from elsewhere, and one after the share is free.
TEST(WebServerLimits, OneAddressGetsNoMoreThanItsShare) {
  SampleBoard board;
  WebServer server(board, {"--max-per-address", "3"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  std::vector<std::unique_ptr<SlowClient>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::make_unique<SlowClient>("127.0.0.1", server.port()));
  // Gives the server time to accept the three, or the next request might be counted before one of
  // them.
  std::this_thread::sleep_for(100ms);
  // Status 0 stands for no HTTP answer at all: the connection is turned away before a request is
  // read.
  EXPECT_EQ(HttpGet(server.port(), "/healthz").status, 0) << "a fourth from 127.0.0.1 is refused";
  SlowClient other("127.0.0.2", server.port());
  // A refusal would show only after the server has accepted and closed the connection, so asking
  // at once would prove nothing.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(other.Closed()) << "another address is still let in";
  // Destroying the clients closes their sockets, and the address must then be served again.
  held.clear();
  EXPECT_TRUE(server.WaitForHealth(200, 2s));
}

}  // namespace

namespace {

// Starts the program and speaks HTTP by hand over an IPv6 socket, from the choice of the port to
// the closing of the connection.
TEST(WebServerLimits, ListensOnTheIpv6Loopback) {
  SampleBoard board;
  const fs::path error = board.Directory().parent_path() / "ipv6.err";
  // With exec the server takes the shell's place, so the SIGTERM below reaches the server and its
  // exit code is the one waited for. Port 0 lets the system choose a free port.
  e2e::Process server({"/bin/sh", "-c",
                       "cd '" + board.Directory().string() + "' && exec '" + e2e::kWebServer +
                           "' --listen '[::1]:0'"},
                      error);
  const std::string marker = "orvane-web: listening on http://[::1]:";
  int port = 0;
  for (int tries = 0; tries < 500 && port == 0; ++tries) {
    std::string text = testing_support::ReadText(error);
    // The text must end in a newline before the number is read, or a half-written line could give
    // 80 for 8080. stoi stops at the first character after the digits.
    if (std::size_t at = text.find(marker); at != std::string::npos && text.back() == '\n')
      port = std::stoi(text.substr(at + marker.size()));
    else
      std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(port, 0) << testing_support::ReadText(error);
  int descriptor = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};  // a server that never answers fails the test rather than hangs it
  setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  ASSERT_EQ(connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connection: close makes the server end the connection after its answer, which is what ends the
  // reading loop below.
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(descriptor, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  // Collects the answer until the server closes, or until an error or the 5 s limit makes recv
  // return -1.
  for (ssize_t got; (got = recv(descriptor, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, got);
  close(descriptor);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  // The blank line and the body together, at the very end: the body is "ok" and its newline and
  // nothing more.
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok\n")) << answer;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(2s), 0);
}

}  // namespace

namespace {

// The processes the server has started, by their ids, from every one of its threads.
std::vector<pid_t> ChildrenOf(pid_t server) {
  // Linux lists children under the thread that started them, so reading the main thread's list
  // alone could miss some. A list that cannot be opened adds nothing.
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(server) + "/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

// The server reads the board in a child process. Killing that child must give a fault like any
// other, and must leave the server able to read again.
TEST(WebServerFaults, AReadingThatDiesIsAFaultAndTheServerGoesOn) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  // A reading held up by a node's lock, then killed as a crash would end it.
  e2e::HeldLock holder(board.File("NODES.SL2"), "ofd", bbslib::node_layout::kSize,
                       bbslib::node_layout::kSize);
  // The lock keeps the reading waiting, so its process lives long enough to be found and killed.
  ASSERT_TRUE(holder.Held());
  server.process().Signal(SIGHUP);
  std::vector<pid_t> readings;
  for (int tries = 0; tries < 200 && readings.empty(); ++tries) {
    std::this_thread::sleep_for(10ms);
    // Polled, as the child appears only some time after the signal; the loop gives it about 2 s.
    readings = ChildrenOf(server.process().pid());
  }
  // Must hold before the kill: with none there is no readings[0], and with several the wrong
  // process might be hit.
  ASSERT_EQ(readings.size(), 1u) << "one reading at a time";
  ASSERT_EQ(kill(readings[0], SIGKILL), 0);
  ASSERT_TRUE(server.WaitForHealth(503, 5s));
  json error = json::parse(HttpGet(server.port(), "/api/v1/nodes").body)["error"];
  // This code and message are the server's own, as a reading that was killed leaves no message
  // from the board's files. Signal 9 is the SIGKILL sent above.
  EXPECT_EQ(error["code"], 70);
  EXPECT_EQ(error["message"], "orvane-web: the reading of the board ended by signal 9");
  // Released before the next SIGHUP, or the new reading would wait on the same lock.
  EXPECT_TRUE(holder.Release());
  server.process().Signal(SIGHUP);
  EXPECT_TRUE(server.WaitForHealth(200, 5s)) << "the next reading clears the fault";
}

}  // namespace

namespace {

// Sets a client that sends all the time but never finishes its headers beside an event stream, and
// expects only the first to be cut off.
TEST(WebServerLimits, AClientThatSendsItsHeadersTooSlowlyIsCutOff) {
  SampleBoard board;
  WebServer server(board, {"--header-timeout", "1"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  SlowClient slow("127.0.0.2", server.port());
  e2e::EventStreamClient stream(server.port());
  ASSERT_FALSE(stream.NextSnapshot().empty());
  bool cut = false;
  const auto start = std::chrono::steady_clock::now();
  while (!cut && std::chrono::steady_clock::now() - start < 3s) {
    // A byte every 50 ms keeps the connection busy, so a limit on idle time alone would never end
    // it; the limit has to be on the headers as a whole.
    slow.SendByte();  // never idle, never done
    std::this_thread::sleep_for(50ms);
    cut = slow.Closed();
  }
  EXPECT_TRUE(cut) << "still open after 3 s";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // A stream whose request came whole is not a slow client.
  EXPECT_FALSE(stream.Ended(10ms));
  EXPECT_EQ(HttpGet(server.port(), "/healthz").status, 200);
}

}  // namespace
