// orvane-web's HTTP transport: which Host it answers, the requests counted across its loops, the
// refusals of a request's head made with the server's own headers, queries of many fields, the
// caps fitted to the open files allowed, and the small send queue of an event stream.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/web_fixture.h"

namespace {

using e2e::HttpAnswer;
using e2e::SampleBoard;
using e2e::WebServer;
using namespace std::chrono_literals;

// An empty `host` leaves the Host line out altogether, rather than sending it empty. `more` must
// be whole lines, each ended by "\r\n", because another header follows it.
std::string Get(const std::string& target, const std::string& host, const std::string& more = "") {
  return "GET " + target + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") + more +
         "Connection: close\r\n\r\n";
}

TEST(WebHttp, OnlyRequestsForItsOwnHostAreAnswered) {
  SampleBoard board;
  WebServer server(board, {"--allow-host", "status.example.org"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    int status;
  };
  // The loopback names pass with the server's own port, and fail with another port or none. The
  // name given to --allow-host passes without a port and with 443, which is not the port the
  // server listens on.
  const Case kCases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"[::1]:" + port, 200},
      {"status.example.org", 200},
      {"status.example.org:443", 200},
      {"rebind.attacker.example:" + port, 421},
      {"127.0.0.1", 421},
      {"127.0.0.1:1", 421},
      {"", 421},
  };
  // Each host is tried on four routes, so that the check is seen to cover the JSON answers, the
  // metrics and the page alike.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    for (const char* route : {"/api/v1/calls", "/api/v1/nodes", "/metrics", "/"}) {
      SCOPED_TRACE(route);
      HttpAnswer answer = e2e::RawHttpRequest(server.port(), Get(route, c.host));
      EXPECT_EQ(answer.status, c.status);
      if (c.status != 421) continue;
      // No board data: not a caller's name, not a counter.
      EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8");
      // The metrics' names start with "orvane_", and a brace would open a JSON object or a
      // metric's labels, so neither may appear in a refusal.
      EXPECT_EQ(answer.body.find("orvane_"), std::string::npos);
      EXPECT_EQ(answer.body.find('{'), std::string::npos);
      EXPECT_LT(answer.body.size(), 100u);
    }
  }
  // A stream too.
  EXPECT_EQ(
      e2e::RawHttpRequest(server.port(), Get("/api/v1/events", "rebind.attacker.example:" + port))
          .status,
      421);
}

// Each connection may be taken by any of the server's loops: the metrics count every request
// once, whichever loop answered it, refusals of a head among them.
TEST(WebHttp, RequestsAreCountedWhicheverLoopTookThem) {
  // Four kinds of request are sent 40 times, each on a new connection, to give the loops many
  // chances to share them. One reading of the metrics must then show exactly 40 of each kind.
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  constexpr int kEach = 40;
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(e2e::HttpGet(server.port(), "/api/v1/nodes").status, 200);
    ASSERT_EQ(e2e::HttpGet(server.port(), "/").status, 200);
    ASSERT_EQ(e2e::HttpGet(server.port(), "/nothing").status, 404);
    ASSERT_EQ(e2e::RawHttpRequest(server.port(), Get("/", "elsewhere.example")).status, 421);
  }
  const std::string metrics = e2e::HttpGet(server.port(), "/metrics").body;
  // The space and the newline enclose the number, so that a count of 140 or 400 is not taken for
  // 40.
  const std::string each = " " + std::to_string(kEach) + "\n";
  // Both the unknown path and the request refused for its Host are counted under the route
  // "other", although the latter asked for "/", which has a label of its own.
  for (const std::string& line : {
           "orvane_web_requests_total{route=\"/api/v1/nodes\",code=\"200\"}" + each,
           "orvane_web_requests_total{route=\"/\",code=\"200\"}" + each,
           "orvane_web_requests_total{route=\"other\",code=\"404\"}" + each,
           "orvane_web_requests_total{route=\"other\",code=\"421\"}" + each,
           // The metrics' own request is counted after they are made.
           std::string("orvane_web_requests_total{route=\"/metrics\",code=\"200\"} 0\n"),
       })
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

TEST(WebHttp, RefusalsOfARequestsHeadCarryTheServersHeaders) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // Two lengths are refused even when they agree. The last case announces a body of 2 bytes but
  // sends none, so its 413 has to come from the head alone.
  const Case kCases[] = {
      {"a 16,000-byte target", Get("/" + std::string(16000, 'a'), host), 414},
      {"a 20,000-byte header", Get("/", host, "X-Big: " + std::string(20000, 'a') + "\r\n"), 431},
      {"two lengths", Get("/healthz", host, "Content-Length: 1\r\nContent-Length: 2\r\n"), 400},
      {"two equal lengths", Get("/healthz", host, "Content-Length: 0\r\nContent-Length: 0\r\n"),
       400},
      {"a length beside chunks",
       "POST / HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"a foreign Host", Get("/", "rebind.attacker.example"), 421},
      {"two Hosts", Get("/", host, "Host: rebind.attacker.example\r\n"), 400},
      {"a body", Get("/", host, "Content-Length: 2\r\n"), 413},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    HttpAnswer answer = e2e::RawHttpRequest(server.port(), c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff");
    EXPECT_NE(answer.Header("content-security-policy"), "");
    EXPECT_EQ(answer.Header("cache-control"), "no-store");
  }
  // An ordinary request still gets its answer after all these refusals.
  EXPECT_EQ(e2e::HttpGet(server.port(), "/healthz").status, 200);
}

TEST(WebHttp, AQueryOfManyFieldsIsAnswered) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    int fields;
    const char* screen;  // the field put after the others, or none
    const char* shown;
  };
  // A field takes 4 bytes with its "&", so 1,900 of them make a target of about 7,600 bytes, well
  // below the 16,000 that the test above expects to be refused. The screen's field comes last, so
  // the right screen shows that the fields were read to the end.
  const Case kCases[] = {
      {250, nullptr, "main"},
      {250, "node", "node"},
      {1900, "call", "call"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fields);
    std::string target = "/?";
    // The names are the digits 0 to 9 over and over, so the query also repeats its names:
    // "0=1&1=1" and so on, with "0=1" again after "9=1".
    for (int i = 0; i < c.fields; ++i) target += (i ? "&" : "") + std::to_string(i % 10) + "=1";
    if (c.screen) target += std::string("&screen=") + c.screen;
    const auto start = std::chrono::steady_clock::now();
    HttpAnswer answer = e2e::RawHttpRequest(server.port(), Get(target, host));
    // RawHttpRequest would wait up to ten seconds, so a late answer could still have status 200.
    // The time is therefore checked on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "not left to the header deadline";
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find(std::string("<pre id=\"screen\" data-screen=\"") + c.shown + "\""),
              std::string::npos);
  }
}

TEST(WebHttp, TheCapsComeDownToTheOpenFilesAllowed) {
  SampleBoard board;
  WebServer server(board, {"--max-per-address", "4096"}, {"prlimit", "--nofile=400:400", "--"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  const std::regex line(
      "orvane-web: only 400 open files allowed \\(RLIMIT_NOFILE\\): "
      "--max-connections 2048 lowered to (\\d+), --max-per-address (\\d+), "
      "--max-event-streams (\\d+), --max-streams-per-address 16$");
  std::smatch found;
  std::string error = server.ErrorText();
  // Cuts the text off at the end of the line with the message, where the "$" of the pattern has to
  // match. Without such a line the text stays whole, and the failed assertion prints it.
  error = error.substr(0, error.find('\n', error.find("only 400")));
  ASSERT_TRUE(std::regex_search(error, found, line)) << error;
  const int cap = std::stoi(found[1]);
  ASSERT_GT(cap, 1);
  ASSERT_LT(cap, 400);
  // The 4096 asked for per address is more than the lowered total, so it comes down to the same
  // number. Event streams come down only when the total is below 256: a cap of 300 would leave
  // 256, one of 200 would give 200.
  EXPECT_EQ(std::stoi(found[2]), cap);
  EXPECT_EQ(std::stoi(found[3]), std::min(cap, 256));
  // Every place taken, and the board read again meanwhile: the reading has its descriptors,
  // and a client past the cap is what is refused.
  std::vector<int> held;
  // These connections send nothing; being open is enough to take a place.
  for (int i = 0; i < cap; ++i) {
    held.push_back(e2e::ConnectFrom("127.0.0.1", server.port()));
    ASSERT_GE(held.back(), 0);
  }
  // connect returns once the kernel has finished the handshake, which may be before the server
  // accepts, so it gets time to count them all.
  std::this_thread::sleep_for(200ms);
  // Status 0 means that no HTTP answer came at all, not even an error page.
  EXPECT_EQ(e2e::HttpGet(server.port(), "/healthz").status, 0) << "one past the cap";
  // SIGHUP asks for a new reading of the board while all the places are still taken, which is when
  // descriptors are scarcest.
  server.process().Signal(SIGHUP);
  std::this_thread::sleep_for(500ms);
  // Gives one place back, which the health checks and the metrics request below need. The other
  // connections stay open until the end.
  close(held.back());
  held.pop_back();
  EXPECT_TRUE(server.WaitForHealth(200, 2s)) << "the reading was made";
  HttpAnswer metrics = e2e::HttpGet(server.port(), "/metrics");
  EXPECT_EQ(metrics.body.find("orvane_board_fault"), std::string::npos) << metrics.body;
  for (int descriptor : held) close(descriptor);
}

// The kernel's send queue of the server's end of each connection from the client's `port`,
// as ss(8) reports it (tb, in bytes); 0 when not found.
long SendBuffer(int server_port, int client_port) {
  // Both ends of the connection are on this machine, so ss could list either. Naming the server's
  // port as the source picks the server's end.
  const std::string command =
      "ss -tmnH state established '( sport = :" + std::to_string(server_port) +
      " and dport = :" + std::to_string(client_port) + " )'";
  // pclose runs on every way out once popen has succeeded; a null pointer does not reach it.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return 0;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  std::smatch found;
  static const std::regex tb("tb(\\d+)");
  return std::regex_search(text, found, tb) ? std::stol(found[1]) : 0;
}

// The kernel chose this port when the socket connected. It is stored in network byte order, hence
// ntohs, and the cast to sockaddr_in holds because ConnectFrom makes IPv4 sockets.
int LocalPort(int descriptor) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

TEST(WebHttp, AnEventStreamsSendQueueIsSmall) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // There is no "Connection: close" here and the answer is left unread: the connection has to stay
  // established, the one state that SendBuffer asks ss for.
  auto open_with = [&](const std::string& target) {
    int descriptor = e2e::ConnectFrom("127.0.0.1", server.port());
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    send(descriptor, request.data(), request.size(), MSG_NOSIGNAL);
    return descriptor;
  };
  const int stream = open_with("/api/v1/events");
  const int page = open_with("/");
  // Gives the server time to take both requests, since the stream's queue can be told from a
  // page's only once its route is known.
  std::this_thread::sleep_for(300ms);
  const long stream_queue = SendBuffer(server.port(), LocalPort(stream));
  const long page_queue = SendBuffer(server.port(), LocalPort(page));
  close(stream);
  close(page);
  // SendBuffer gives 0 when it finds nothing, and 0 would pass the upper bound below, so that case
  // has to be ruled out first.
  ASSERT_GT(stream_queue, 0) << "ss found no such connection";
  // 32 KiB asked for, which the system doubles; a page's connection is left to grow as usual.
  EXPECT_LE(stream_queue, 64 * 1024);
  // Comparing with a page's connection shows that the small queue belongs to the stream and is not
  // simply the system's default.
  EXPECT_GT(page_queue, stream_queue);
}

}  // namespace
