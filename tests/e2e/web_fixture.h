// What the proofs of orvane-web share: the server run on a sample board on a loopback port, a
// plain HTTP client for it, and a client of its event stream.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/board_fixture.h"

namespace e2e {

inline const std::string kWebServer = ORVANE_WEB_BINARY;

struct HttpAnswer {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// A TCP connection to the server's loopback port from the loopback address `from` (so that a
// test can be many clients); -1 when refused. Without `blocking`, the connection may still be
// on its way.
int ConnectFrom(const std::string& from, int port, bool blocking = true);

// One request on a connection of its own, with the server's own Host.
HttpAnswer HttpRequest(int port, const std::string& method, const std::string& path,
                       const std::string& extra_headers = "");
// `request` sent as it is (its request line and headers, and a body if any) on a connection
// of its own; the answer as far as it came before the server closed or within ten seconds.
HttpAnswer RawHttpRequest(int port, const std::string& request);
inline HttpAnswer HttpGet(int port, const std::string& path) {
  return HttpRequest(port, "GET", path);
}

// The viewer run on the same board with its output in a file: the screen as text, or its
// message, and its exit code; so a test holds the server to what the viewer shows.
struct ViewerRun {
  std::string text;
  int code = -1;
};
ViewerRun RunViewer(const SampleBoard& board, const std::string& option);

// orvane-web working in the board's directory, listening on a free port of 127.0.0.1.
class WebServer {
 public:
  // `prefix` comes before the program (the unprivileged helper, say).
  explicit WebServer(const SampleBoard& board, std::vector<std::string> arguments = {},
                     std::vector<std::string> prefix = {});
  int port() const { return port_; }
  Process& process() { return *process_; }
  std::string ErrorText() const;
  // Waits until /healthz answers `status`; false when it did not within `limit`.
  bool WaitForHealth(int status, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::filesystem::path error_path_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

// The event stream, read as it comes.
class EventStreamClient {
 public:
  // `from`: the loopback address it connects from.
  explicit EventStreamClient(int port, const std::string& from = "127.0.0.1");
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;
  // The data of the next event: the whole snapshot or a change; empty when none came within
  // `limit` or the stream ended.
  std::string NextSnapshot(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server ended the stream within `limit`.
  bool Ended(std::chrono::milliseconds limit);

 private:
  bool Fill(std::chrono::steady_clock::time_point until);
  int socket_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

// The text of the page's #screen element: its tags taken out, its entities put back.
std::string ScreenTextOfPage(const std::string& page);

}  // namespace e2e
