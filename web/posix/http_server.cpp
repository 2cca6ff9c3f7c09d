#include "web/posix/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "web/routes.h"

namespace web::posix {

namespace {

// The event stream's first words: how soon a client that lost it tries again.
constexpr std::string_view kStreamStart = "retry: 1000\n\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
constexpr std::size_t kStreamBlock = 16 * 1024;

}  // namespace

struct EventStream {
  HttpServer::State* state = nullptr;
  MHD_Connection* connection = nullptr;
  std::uint64_t sent_version = 0;
  std::shared_ptr<const std::string> pending;
  std::size_t offset = 0;
  bool suspended = false, keep_alive = false;
  std::string address;  // the client's, for the cap on one address's streams
  int socket = -1;
};

struct HttpServer::State {
  SnapshotStore& store;
  HttpLimits limits;
  ListenAddress address;
  MHD_Daemon* daemon = nullptr;
  int listener = -1;

  std::mutex mutex;  // for what follows, and every stream's own fields
  std::set<EventStream*> streams;
  bool stopping = false;
  // The current snapshot as an event, and its version: a new snapshot, or the same one become
  // stale (or older while stale), is a new version that every stream sends.
  std::shared_ptr<const std::string> event;
  std::uint64_t event_version = 0;
  bool event_stale = false;
  std::int64_t event_age = 0;

  // Makes the event of the current snapshot as it stands; under `mutex`.
  void NewEvent(const Snapshot& snapshot, const Freshness& freshness) {
    event = std::make_shared<const std::string>(
        "id: " + std::to_string(++event_version) +
        "\nevent: snapshot\ndata: " + ScreenEventJson(snapshot, freshness) + "\n\n");
    event_stale = freshness.stale;
    event_age = freshness.now - snapshot.taken_at;
    WakeStreams();
  }

  // A snapshot held up by a node's lock is shown stale on the page too, with its age by the
  // second; the next snapshot clears it.
  void MarkStaleness() {
    SnapshotPointer snapshot = store.Current();
    if (!snapshot) return;
    const bool stale = store.Stale(std::chrono::steady_clock::now());
    const Freshness freshness{static_cast<std::int64_t>(std::time(nullptr)), stale};
    std::lock_guard lock(mutex);
    if (stopping || !event || (!stale && !event_stale)) return;
    if (stale && event_stale && freshness.now - snapshot->taken_at == event_age) return;
    NewEvent(*snapshot, freshness);
  }

  // The connections waiting for a request's head, and since when; the watchdog cuts off those
  // past the header timeout.
  struct Watched {
    int socket = -1;
    std::chrono::steady_clock::time_point since;
    bool awaiting_head = true;
  };
  std::mutex watch_mutex;  // for what follows
  std::unordered_map<MHD_Connection*, Watched> watched;
  bool watchdog_stopping = false;
  std::condition_variable watchdog_wake;
  std::thread watchdog;

  // The thread that runs the library's loop on its epoll descriptor, and what ends it.
  std::thread poller;
  int poller_stop[2] = {-1, -1};
  int poller_wake[2] = {-1, -1};

  // The library's own epoll loop (0.9.75), in a thread of its own, waits out the idle timeout
  // when the ready connections are a multiple of its 128 events a call; run from here, each
  // round takes what is ready without waiting.
  void Poll() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int epoll = info ? info->epoll_fd : -1;
    for (;;) {
      // Without a connection to time out, only an event wakes it (a resumed stream is one).
      MHD_UNSIGNED_LONG_LONG timeout = 0;
      int wait = -1;
      if (MHD_get_timeout(daemon, &timeout) == MHD_YES)
        wait = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 60000));
      pollfd waits[3] = {
          {epoll, POLLIN, 0}, {poller_stop[0], POLLIN, 0}, {poller_wake[0], POLLIN, 0}};
      poll(waits, 3, wait);
      if (waits[1].revents) return;
      if (waits[2].revents) {
        char bytes[64];
        while (read(poller_wake[0], bytes, sizeof bytes) > 0) {
        }
      }
      MHD_run(daemon);
    }
  }

  void HeadArrived(MHD_Connection* connection) {
    std::lock_guard lock(watch_mutex);
    if (auto found = watched.find(connection); found != watched.end())
      found->second.awaiting_head = false;
  }

  void Watch() {
    const auto limit = std::chrono::seconds(limits.header_timeout_seconds);
    std::unique_lock lock(watch_mutex);
    while (!watchdog_stopping) {
      watchdog_wake.wait_for(lock, std::chrono::milliseconds(250));
      const auto now = std::chrono::steady_clock::now();
      for (auto& [connection, entry] : watched)
        if (entry.awaiting_head && now - entry.since > limit) {
          // The library sees the end of the connection and closes it in its own thread; the
          // descriptor is still its own while the entry is here (it goes before the close).
          shutdown(entry.socket, SHUT_RDWR);
          entry.awaiting_head = false;
        }
      lock.unlock();
      MarkStaleness();
      CutDroppedStreams();
      lock.lock();
    }
  }

  State(SnapshotStore& s, HttpLimits l) : store(s), limits(l) {}

  // A sleeping stream is not polled by the library, so a client that has gone would keep its
  // slot until the next keep-alive failed. Its socket is looked at here instead: one the client
  // has closed is shut down and the stream woken, and its next write ends it. A sleeping
  // connection is never closed by the library, so its descriptor is still its own here.
  void CutDroppedStreams() {
    std::lock_guard lock(mutex);
    bool dropped = false;
    for (EventStream* stream : streams) {
      if (!stream->suspended || stream->socket < 0) continue;
      pollfd wait{stream->socket, POLLRDHUP, 0};
      if (poll(&wait, 1, 0) <= 0 || !(wait.revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
      shutdown(stream->socket, SHUT_RDWR);
      stream->keep_alive = true;
      dropped = true;
    }
    if (dropped) WakeStreams();
  }

  void WakeStreams() {
    bool resumed = false;
    for (EventStream* stream : streams)
      if (stream->suspended) {
        stream->suspended = false;
        MHD_resume_connection(stream->connection);
        resumed = true;
      }
    // The loop runs the library again for them at once, not at its next timeout.
    if (resumed) {
      char byte = 1;
      [[maybe_unused]] ssize_t ignored = write(poller_wake[1], &byte, 1);
    }
  }
};

namespace {

// Next bytes of an event stream: the rest of what it is sending, a new snapshot, a keep-alive;
// with nothing to send it sleeps until woken.
ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* stream = static_cast<EventStream*>(cls);
  HttpServer::State& state = *stream->state;
  std::lock_guard lock(state.mutex);
  if (!stream->pending || stream->offset >= stream->pending->size()) {
    stream->pending.reset();
    stream->offset = 0;
    if (state.stopping) return MHD_CONTENT_READER_END_OF_STREAM;
    if (state.event && state.event_version > stream->sent_version) {
      stream->pending = state.event;
      stream->sent_version = state.event_version;
    } else if (stream->keep_alive) {
      static const auto keep_alive = std::make_shared<const std::string>(kKeepAlive);
      stream->pending = keep_alive;
    }
    stream->keep_alive = false;
  }
  if (!stream->pending) {
    stream->suspended = true;
    MHD_suspend_connection(stream->connection);
    return 0;
  }
  std::size_t count = std::min(max, stream->pending->size() - stream->offset);
  std::memcpy(buffer, stream->pending->data() + stream->offset, count);
  stream->offset += count;
  return static_cast<ssize_t>(count);
}

void FreeStream(void* cls) {
  auto* stream = static_cast<EventStream*>(cls);
  {
    std::lock_guard lock(stream->state->mutex);
    stream->state->streams.erase(stream);
    stream->state->store.SetEventStreams(stream->state->streams.size());
  }
  delete stream;
}

void AddHeaders(MHD_Response* response, const Response& answer) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
  for (const auto& [name, value] : SecurityHeaders())
    MHD_add_response_header(response, name.c_str(), value.c_str());
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
}

MHD_Result Queue(MHD_Connection* connection, const Response& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  AddHeaders(response, answer);
  MHD_Result result = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return result;
}

Response Refusal(int status, const char* text) {
  Response answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.body = text;
  return answer;
}

// The client's address as text, without its port.
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  else if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

MHD_Result StartStream(HttpServer::State& state, MHD_Connection* connection,
                       const Response& answer) {
  auto* stream = new EventStream;
  stream->state = &state;
  stream->connection = connection;
  stream->pending = std::make_shared<const std::string>(kStreamStart);
  stream->address = ClientAddress(connection);
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
    stream->socket = info->connect_fd;
  {
    std::lock_guard lock(state.mutex);
    const auto from_address =
        std::count_if(state.streams.begin(), state.streams.end(),
                      [&](const EventStream* other) { return other->address == stream->address; });
    if (state.stopping || state.streams.size() >= state.limits.max_event_streams ||
        static_cast<std::size_t>(from_address) >= state.limits.max_streams_per_address) {
      delete stream;
      state.store.CountRequest(answer.route, 503);
      return Queue(connection, Refusal(503, "Too many event streams.\n"));
    }
    state.streams.insert(stream);
    state.store.SetEventStreams(state.streams.size());
  }
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock,
                                                             ReadStream, stream, FreeStream);
  if (!response) {
    FreeStream(stream);
    return MHD_NO;
  }
  AddHeaders(response, answer);
  MHD_add_response_header(response, "X-Accel-Buffering", "no");
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  state.store.CountRequest(answer.route, 200);
  return result;
}

void NotifyConnection(void* cls, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
  auto& state = *static_cast<HttpServer::State*>(cls);
  std::lock_guard lock(state.watch_mutex);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    state.watched.erase(connection);
    return;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info) state.watched[connection] = {info->connect_fd, std::chrono::steady_clock::now(), true};
}

// After each answer the connection waits for the next request's head.
void RequestCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  auto& state = *static_cast<HttpServer::State*>(cls);
  std::lock_guard lock(state.watch_mutex);
  if (auto found = state.watched.find(connection); found != state.watched.end())
    found->second = {found->second.socket, std::chrono::steady_clock::now(), true};
}

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char*, std::size_t* upload_data_size,
                         void** request_state) {
  auto& state = *static_cast<HttpServer::State*>(cls);
  const bool readable = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
  if (*request_state == nullptr) {
    // The headers are in. A request that no route can take is answered now, and the rest of it
    // is never read (the library then closes the connection); the others once they are whole,
    // so that the connection can be kept for the next request.
    static int headers_seen;
    *request_state = &headers_seen;
    state.HeadArrived(connection);
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char* encoding =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (readable && !encoding && (!length || std::strcmp(length, "0") == 0)) return MHD_YES;
    if (readable) {
      state.store.CountRequest("other", 413);
      return Queue(connection, Refusal(413, "No request here takes a body.\n"));
    }
  }
  if (*upload_data_size != 0) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  Request request{method, url, std::nullopt};
  if (const char* screen = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "screen"))
    request.screen = screen;
  ServerFigures figures;
  if (request.path == "/metrics") figures = state.store.Figures();
  Response answer =
      Answer(request, state.store.Serve(static_cast<std::int64_t>(std::time(nullptr))), figures);
  if (answer.event_stream) return StartStream(state, connection, answer);
  state.store.CountRequest(answer.route, answer.status);
  return Queue(connection, answer);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The library's %HH decoding, except that %00 stays as it is: the routes are matched on the
// decoded text as a C string, and a NUL in it would cut "/healthz%00xyz" down to "/healthz".
std::size_t Unescape(void*, MHD_Connection*, char* text) {
  char* out = text;
  for (const char* in = text; *in;) {
    const int high = in[0] == '%' ? HexDigit(in[1]) : -1;
    const int low = high >= 0 ? HexDigit(in[2]) : -1;
    if (low >= 0 && (high | low) != 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<std::size_t>(out - text);
}

int Listen(const ListenAddress& address, unsigned backlog, int& port, std::string& error) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (address.ipv6) {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<std::uint16_t>(address.port));
    if (inet_pton(AF_INET6, address.host.c_str(), &ipv6->sin6_addr) != 1) {
      error = "'" + address.host + "' is not an IPv6 address";
      return -1;
    }
    size = sizeof *ipv6;
  } else {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<std::uint16_t>(address.port));
    if (inet_pton(AF_INET, address.host.c_str(), &ipv4->sin_addr) != 1) {
      error = "'" + address.host + "' is not an IPv4 address";
      return -1;
    }
    size = sizeof *ipv4;
  }
  int listener = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // [::] means IPv6 alone; 0.0.0.0 is asked for by name when IPv4 is wanted too.
  if (address.ipv6) setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
      listen(listener, static_cast<int>(backlog)) != 0) {
    error = "cannot listen on " + AddressText(address) + ": " + std::strerror(errno);
    close(listener);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return listener;
}

}  // namespace

HttpServer::HttpServer(SnapshotStore& store, HttpLimits limits)
    : state_(std::make_unique<State>(store, limits)) {}

HttpServer::~HttpServer() { Stop(); }

const ListenAddress& HttpServer::Address() const { return state_->address; }

bool HttpServer::Start(const ListenAddress& address, std::string& error) {
  State& state = *state_;
  int port = 0;
  state.listener = Listen(address, state.limits.listen_backlog, port, error);
  if (state.listener < 0) return false;
  state.address = address;
  state.address.port = port;
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  state.daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &HandleRequest, &state, MHD_OPTION_LISTEN_SOCKET, state.listener,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(state.limits.max_connections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(state.limits.max_per_address),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(state.limits.idle_timeout_seconds),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(state.limits.connection_memory),
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(state.limits.listen_backlog),
      MHD_OPTION_NOTIFY_CONNECTION, &NotifyConnection, &state, MHD_OPTION_NOTIFY_COMPLETED,
      &RequestCompleted, &state, MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr, MHD_OPTION_END);
  if (!state.daemon) {
    error = "the HTTP library could not start on " + AddressText(state.address);
    close(state.listener);
    state.listener = -1;
    return false;
  }
  if (pipe2(state.poller_stop, O_CLOEXEC) != 0 ||
      pipe2(state.poller_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    MHD_stop_daemon(state.daemon);
    state.daemon = nullptr;
    return false;
  }
  state.poller = std::thread([&state] { state.Poll(); });
  state.watchdog = std::thread([&state] { state.Watch(); });
  return true;
}

void HttpServer::SnapshotPublished() {
  State& state = *state_;
  SnapshotPointer snapshot = state.store.Current();
  if (!snapshot) return;
  std::lock_guard lock(state.mutex);
  state.NewEvent(*snapshot, {snapshot->taken_at, false});
}

void HttpServer::KeepAlive() {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  for (EventStream* stream : state.streams) stream->keep_alive = true;
  state.WakeStreams();
}

void HttpServer::Stop() {
  State& state = *state_;
  if (!state.daemon) return;
  MHD_quiesce_daemon(state.daemon);
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    state.WakeStreams();
  }
  // The streams end their chunked answers; a little time for that, then every connection goes.
  for (int wait = 0; wait < 50; ++wait) {
    {
      std::lock_guard lock(state.mutex);
      if (state.streams.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(state.poller_stop[1], &byte, 1);
  if (state.poller.joinable()) state.poller.join();
  for (int* ends : {state.poller_stop, state.poller_wake})
    for (int i = 0; i < 2; ++i) {
      if (ends[i] >= 0) close(ends[i]);
      ends[i] = -1;
    }
  MHD_stop_daemon(state.daemon);
  state.daemon = nullptr;
  {
    std::lock_guard lock(state.watch_mutex);
    state.watchdog_stopping = true;
  }
  state.watchdog_wake.notify_all();
  if (state.watchdog.joinable()) state.watchdog.join();
  if (state.listener >= 0) close(state.listener);
  state.listener = -1;
}

}  // namespace web::posix
