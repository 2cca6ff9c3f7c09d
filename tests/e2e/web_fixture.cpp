/*
 * Runs the web server as a child process and talks to it over loopback sockets, so that a test
 * sees what a client would. The WebServer constructor starts the process through a shell and polls
 * its error file for the port, which a test then passes to the HTTP helpers and the stream client.
 * A plain request goes from HttpGet through HttpRequest and RawHttpRequest to Parse, on a
 * connection closed before the answer is parsed. EventStreamClient keeps its connection and a
 * buffer instead: Fill appends to the buffer, and NextSnapshot cuts whole events off its front. A
 * missing answer or port shows as 0, for the test to judge.
 */
#include "tests/e2e/web_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/file_contents.h"

namespace e2e {

int ConnectFrom(const std::string& from, int port, bool blocking) {
  int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  // The local port stays 0, so the kernel picks a free one and just the source address is fixed.
  bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect reports EINPROGRESS while the handshake goes on, so that error counts
  // as success there. With `blocking` it would be a failure like the others.
  if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      !(!blocking && errno == EINPROGRESS)) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

using namespace std::chrono_literals;

namespace {

// send may take part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL turns a
// write to a connection the server has closed into an error, where SIGPIPE would by default end
// the whole test process.
bool SendAll(int descriptor, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t count = send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The status stays 0 unless a whole head, up to its empty line, has come and starts with "HTTP/".
// A head cut short therefore looks the same as no answer.
HttpAnswer Parse(const std::string& raw) {
  HttpAnswer answer;
  std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return answer;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 on give
  // 404.
  answer.status = std::stoi(line.substr(line.find(' ') + 1, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    // A header sent twice keeps its last value, and one with nothing after the colon is kept as an
    // empty string.
    answer.headers[Lower(line.substr(0, colon))] =
        value == std::string::npos ? std::string() : line.substr(value);
  }
  // The body is what came after the empty line, as it was sent: chunked coding is not undone and
  // Content-Length is not checked.
  answer.body = raw.substr(head_end + 4);
  return answer;
}

}  // namespace

HttpAnswer HttpRequest(int port, const std::string& method, const std::string& path,
                       const std::string& extra_headers) {
  // "Connection: close" makes the server end the connection after its answer, which is what stops
  // the read loop in RawHttpRequest before its ten seconds. Each line in `extra_headers` must
  // bring its own "\r\n", since the last one added here is the empty line that ends the head.
  return RawHttpRequest(port, method + " " + path +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nConnection: close\r\n" + extra_headers + "\r\n");
}

HttpAnswer RawHttpRequest(int port, const std::string& request) {
  int descriptor = ConnectFrom("127.0.0.1", port);
  if (descriptor < 0) return {};
  std::string raw;
  if (SendAll(descriptor, request)) {
    char buffer[65536];
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd wait{descriptor, POLLIN, 0};
      // The short wait brings the loop back to its deadline about every 100 ms, even when the
      // server sends nothing.
      if (poll(&wait, 1, 100) <= 0) continue;
      ssize_t count = recv(descriptor, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(count));
    }
  }
  close(descriptor);
  return Parse(raw);
}

ViewerRun RunViewer(const SampleBoard& board, const std::string& option) {
  const std::filesystem::path out = board.Directory().parent_path() / "viewer.txt";
  // The output goes beside the board's directory, not into it, so that it does not become one of
  // the board's files. `option` is unquoted, so the shell may split it into several words or drop
  // it when empty.
  std::string command = "cd '" + board.Directory().string() + "' && '" + kViewer + "' " + option +
                        " > '" + out.string() + "' 2>&1";
  int status = std::system(command.c_str());
  ViewerRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.text = testing_support::ReadText(out);
  std::filesystem::remove(out);
  return run;
}

WebServer::WebServer(const SampleBoard& board, std::vector<std::string> arguments,
                     std::vector<std::string> prefix)
    : error_path_(board.Directory().parent_path() / "orvane-web.err") {
  // exec puts the program in the shell's place under the same process id, so a signal sent through
  // process_ does not stop at a shell in between.
  std::string command = "cd '" + board.Directory().string() + "' && exec";
  for (const std::string& word : prefix) command += " '" + word + "'";
  command += " '" + kWebServer + "' --listen 127.0.0.1:0";
  for (const std::string& word : arguments) command += " '" + word + "'";
  process_ =
      std::make_unique<Process>(std::vector<std::string>{"/bin/sh", "-c", command}, error_path_);
  const std::string marker = "orvane-web: listening on http://127.0.0.1:";
  const auto until = std::chrono::steady_clock::now() + 10s;
  // When no port is announced in time, port_ stays 0 and the constructor still returns, so a test
  // must check port() before using the server.
  while (std::chrono::steady_clock::now() < until && port_ == 0) {
    std::string text = ErrorText();
    if (std::size_t at = text.find(marker); at != std::string::npos) {
      // The file may be read while the line is half written. Waiting for the slash after the port
      // keeps the "80" of an unfinished "8080/" from being taken as the port.
      std::size_t end = text.find('/', at + marker.size());
      if (end != std::string::npos) port_ = std::stoi(text.substr(at + marker.size()));
    }
    if (port_ == 0) std::this_thread::sleep_for(5ms);
  }
}

std::string WebServer::ErrorText() const {
  std::ifstream in(error_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WebServer::WaitForHealth(int status, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // A refused connection gives status 0 and so leads to another try. The limit is checked
    // between tries, not during one.
    if (HttpGet(port_, "/healthz").status == status) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

EventStreamClient::EventStreamClient(int port, const std::string& from)
    : socket_(ConnectFrom(from, port)) {
  // HTTP/1.0: the stream comes as it is, not in chunks, and ends when the connection does.
  if (socket_ >= 0)
    SendAll(socket_,
            "GET /api/v1/events HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

EventStreamClient::~EventStreamClient() {
  if (socket_ >= 0) close(socket_);
}

// Adds the bytes of one recv to buffer_ and returns true. False means the time ran out or the
// stream ended, and ended_ tells the two apart.
bool EventStreamClient::Fill(std::chrono::steady_clock::time_point until) {
  while (!ended_ && socket_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{socket_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t count = recv(socket_, buffer, sizeof buffer, 0);
    if (count <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }
  return false;
}

std::string EventStreamClient::NextSnapshot(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The head of the answer first, then events, each ended by an empty line.
    if (std::size_t head = buffer_.find("\r\n\r\n");
        buffer_.starts_with("HTTP/") && head != std::string::npos)
      buffer_.erase(0, head + 4);
    // Until the head is complete the buffer still starts with "HTTP/", so no event is cut from it
    // and more bytes are read first.
    while (!buffer_.starts_with("HTTP/")) {
      std::size_t end = buffer_.find("\n\n");
      if (end == std::string::npos) break;
      // The event keeps the newline of its last line, so the searches below for a name or a value
      // ended by "\n" also work on that line.
      std::string event = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 2);
      if (event.find("event: snapshot\n") == std::string::npos &&
          event.find("event: change\n") == std::string::npos)
        continue;
      // For "event: change\ndata: {}\n", `data` is 14 and the next newline is at 22, so 22 - 14 -
      // 6 = 2 characters are returned: "{}".
      std::size_t data = event.find("data: ");
      if (data != std::string::npos)
        return event.substr(data + 6, event.find('\n', data) - data - 6);
    }
    if (!Fill(until)) return {};
  }
}

bool EventStreamClient::Ended(std::chrono::milliseconds limit) {
  // Bytes that come during this wait stay in buffer_, and NextSnapshot can still return their
  // events afterwards.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ended_ && std::chrono::steady_clock::now() < until) Fill(until);
  return ended_;
}

std::string ScreenTextOfPage(const std::string& page) {
  std::size_t start = page.find("<pre id=\"screen\"");
  if (start == std::string::npos) return {};
  start = page.find('>', start) + 1;
  std::size_t end = page.find("</pre>", start);
  std::string text;
  bool in_tag = false;
  for (std::size_t i = start; i < end; ++i) {
    char c = page[i];
    if (c == '<') in_tag = true;
    // The order of these three tests drops both brackets of a tag: "<" sets the flag before the
    // copy, and ">" clears it after.
    if (!in_tag) text += c;
    if (c == '>') in_tag = false;
  }
  // "&amp;" must come last. The page's "&amp;lt;" stands for the text "&lt;"; with "&amp;"
  // replaced first, the "&lt;" it leaves would then wrongly become "<".
  const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities)
    for (std::size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + 1))
      text.replace(at, std::strlen(entity), character);
  return text;
}

}  // namespace e2e
