#include "web/posix/http_server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "web/host_rule.h"
#include "web/posix/connection_caps.h"
#include "web/posix/event_streams.h"
#include "web/posix/header_watch.h"
#include "web/posix/http_answer.h"
#include "web/posix/http_listen.h"
#include "web/routes.h"

namespace web::posix {

namespace {

// What a loop's control pipe carries besides kWakeLoop.
constexpr char kQuiesce = 'q', kEnd = 's';
static_assert(kWakeLoop != kQuiesce && kWakeLoop != kEnd);
constexpr unsigned kMostLoops = 64;
// How old a loop's look at the snapshot's staleness may be.
constexpr std::chrono::milliseconds kLookAgain{10};

void Send(int end, char command) { [[maybe_unused]] ssize_t ignored = write(end, &command, 1); }

}  // namespace

// An answer made from the snapshot alone, kept by a loop for the requests after it: the same
// snapshot, as fresh or stale as then (stale, within the same second, for its age).
struct KeptAnswer {
  SnapshotPointer snapshot;
  bool stale = false;
  std::int64_t second = 0;
  int status = 0;
  const char* route = "";
  MHD_Response* response = nullptr;
};

// One loop: a library daemon on its own listening socket, run by a thread of its own.
struct Loop {
  HttpServer::State* state = nullptr;
  unsigned index = 0;
  MHD_Daemon* daemon = nullptr;
  int listener = -1;
  int control[2] = {-1, -1};
  std::atomic<bool> quiesced{false};
  std::thread thread;
  // By path, and for the page by its screen: a few dozen at most.
  std::unordered_map<std::string, KeptAnswer> kept;
  // The snapshot being served and whether it is stale, as this loop last looked: the store's
  // lock is taken again when a snapshot is published, and a few times a second besides, not
  // on every request of every loop.
  std::uint64_t seen_publication = 0;
  Served served;
  std::chrono::steady_clock::time_point looked;
  // The requests this loop answered, by route and status: counted here, not under one lock of
  // every loop's, and added up only when the metrics are asked for.
  std::mutex counts_mutex;
  std::map<std::pair<std::string_view, int>, std::uint64_t> counts;

  void Count(const char* route, int status) {
    std::lock_guard lock(counts_mutex);
    ++counts[{route, status}];
  }

  ~Loop() {
    for (auto& [key, answer] : kept) MHD_destroy_response(answer.response);
  }

  // The library's own epoll loop (0.9.75), in a thread of its own, waits out the idle timeout
  // when the ready connections are a multiple of its 128 events a call; run from here, each
  // round takes what is ready without waiting. The listening socket is given back from this
  // thread too: the library's epoll set is this thread's alone (a third EPOLL_CTL_DEL from
  // another thread can end the library in a panic).
  void Run() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int epoll = info ? info->epoll_fd : -1;
    for (;;) {
      // Without a connection to time out, only an event wakes it (a resumed stream is one).
      MHD_UNSIGNED_LONG_LONG timeout = 0;
      int wait = -1;
      if (MHD_get_timeout(daemon, &timeout) == MHD_YES)
        wait = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 60000));
      pollfd waits[2] = {{epoll, POLLIN, 0}, {control[0], POLLIN, 0}};
      poll(waits, 2, wait);
      if (waits[1].revents) {
        bool end = false;
        char commands[64];
        for (ssize_t got; (got = read(control[0], commands, sizeof commands)) > 0;)
          for (ssize_t i = 0; i < got; ++i) {
            if (commands[i] == kEnd) end = true;
            if (commands[i] == kQuiesce && !quiesced) {
              MHD_quiesce_daemon(daemon);
              quiesced = true;
            }
          }
        if (end) return;
      }
      MHD_run(daemon);
    }
  }
};

// A client's connection, from its start to its close.
struct Client {
  Loop* loop = nullptr;
  std::string address;  // ClientAddressKey
  int socket = -1;
  std::size_t target_length = 0;  // of the request being read
};

struct HttpServer::State {
  SnapshotStore& store;
  const HttpLimits limits;
  const unsigned loop_count;
  ListenAddress address;
  ConnectionCaps caps;
  HeaderWatch watch;
  EventStreams streams;
  std::vector<std::unique_ptr<Loop>> loops;
  bool running = false;
  std::atomic<std::uint64_t> publications{1};

  State(SnapshotStore& s, HttpLimits l, unsigned count)
      : store(s),
        limits(std::move(l)),
        loop_count(count),
        caps(limits.max_connections, limits.max_per_address),
        watch(count, std::chrono::seconds(limits.header_timeout_seconds)),
        streams(store, limits) {}
};

namespace {

// A place under the caps for each connection the system hands a loop; given back when it
// closes. (Should the library fail to make the connection after this, its place stays taken:
// that is an allocation failure, after which little else holds either.)
MHD_Result AdmitConnection(void* cls, const sockaddr* address, socklen_t) {
  auto& state = *static_cast<HttpServer::State*>(cls);
  return state.caps.Admit(ClientAddressKey(address)) ? MHD_YES : MHD_NO;
}

void NotifyConnection(void* cls, MHD_Connection* connection, void** socket_context,
                      MHD_ConnectionNotificationCode code) {
  auto& loop = *static_cast<Loop*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto* client = static_cast<Client*>(*socket_context);
    loop.state->watch.Closed(loop.index, connection);
    if (client) loop.state->caps.Release(client->address);
    delete client;
    *socket_context = nullptr;
    return;
  }
  auto* client = new Client;
  client->loop = &loop;
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
    client->address = ClientAddressKey(info->client_addr);
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
    client->socket = info->connect_fd;
  *socket_context = client;
  loop.state->watch.Awaiting(loop.index, connection, client->socket);
}

Client* ClientOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Client*>(info->socket_context) : nullptr;
}

// The request's target as it came, its query with it (the handler sees the path alone). The
// library is about to take the query apart into its connection's memory, a few dozen bytes a
// field, and a few hundred short fields exhaust it and leave the request unanswered. Only the
// first `screen` field is ever read, so the query is cut down to it here, in the library's own
// buffer of the request line, which it is itself about to cut up.
void* TargetArrived(void*, const char* target, MHD_Connection* connection) {
  const std::size_t length = std::strlen(target);
  if (Client* client = ClientOf(connection)) client->target_length = length;
  char* query = const_cast<char*>(std::strchr(target, '?'));
  if (!query) return nullptr;
  char* kept = query + 1;
  for (char* field = query + 1; *field;) {
    char* end = std::strchr(field, '&');
    const std::size_t size = end ? static_cast<std::size_t>(end - field) : std::strlen(field);
    if (size >= 6 && std::strncmp(field, "screen", 6) == 0 && (size == 6 || field[6] == '=')) {
      std::memmove(kept, field, size);
      kept += size;
      break;
    }
    if (!end) break;
    field = end + 1;
  }
  *kept = '\0';
  return nullptr;
}

// After each answer the connection waits for the next request's head.
void RequestCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  auto& loop = *static_cast<Loop*>(cls);
  loop.state->watch.Awaiting(loop.index, connection, -1);
}

// What the headers say, for the checks made before any answer.
struct HeadTally {
  std::size_t bytes = 0;
  int content_lengths = 0, hosts = 0;
  bool transfer_encoding = false;
};

MHD_Result TallyHeader(void* cls, MHD_ValueKind, const char* name, const char* value) {
  auto& tally = *static_cast<HeadTally*>(cls);
  tally.bytes += std::strlen(name) + (value ? std::strlen(value) : 0) + 4;
  if (strcasecmp(name, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) ++tally.content_lengths;
  if (strcasecmp(name, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) tally.transfer_encoding = true;
  if (strcasecmp(name, MHD_HTTP_HEADER_HOST) == 0) ++tally.hosts;
  return MHD_YES;
}

// The refusals of a request's head, made by the server so that they carry its headers; the
// rest of the request is not read, and the connection ends after the answer.
MHD_Result RefuseHead(Loop& loop, MHD_Connection* connection, int status, const char* text) {
  loop.Count(kOtherRoute, status);
  return Queue(connection, Refusal(status, text), /*close=*/true);
}

// The store's figures, with the requests every loop has counted added to its own.
ServerFigures Figures(HttpServer::State& state) {
  ServerFigures figures = state.store.Figures();
  auto& requests = figures.requests;
  const auto before = [](const ServerFigures::Count& one, const ServerFigures::Count& other) {
    return std::tie(one.route, one.status) < std::tie(other.route, other.status);
  };
  const std::size_t known = requests.size();
  for (auto& loop : state.loops) {
    std::lock_guard lock(loop->counts_mutex);
    for (const auto& [key, count] : loop->counts) {
      const std::string_view route = key.first;
      const int status = key.second;
      auto found = std::find_if(requests.begin(), requests.end(), [&](const auto& counted) {
        return counted.status == status && counted.route == route;
      });
      if (found != requests.end())
        found->count += count;
      else
        requests.push_back({std::string(route), status, count});
    }
  }
  if (requests.size() != known) std::sort(requests.begin(), requests.end(), before);
  return figures;
}

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char*, std::size_t* upload_data_size,
                         void** request_state) {
  auto& loop = *static_cast<Loop*>(cls);
  HttpServer::State& state = *loop.state;
  const HttpLimits& limits = state.limits;
  const bool readable = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
  if (*request_state == nullptr) {
    // The headers are in. A request that no route can take is answered now; the others once
    // they are whole, so that the connection can be kept for the next request.
    static int headers_seen;
    *request_state = &headers_seen;
    state.watch.HeadArrived(loop.index, connection);
    Client* client = ClientOf(connection);
    HeadTally tally;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &TallyHeader, &tally);
    const std::size_t target = client ? client->target_length : std::strlen(url);
    if (target + std::strlen(method) + 10 > limits.max_request_line)
      return RefuseHead(loop, connection, 414, "The request's target is too long.\n");
    if (target + tally.bytes > limits.max_head)
      return RefuseHead(loop, connection, 431, "The request's headers are too large.\n");
    // Two lengths, or a length beside chunks, leave the request's end in doubt (RFC 9112, 6.3).
    if (tally.content_lengths > 1 || (tally.content_lengths == 1 && tally.transfer_encoding))
      return RefuseHead(loop, connection, 400, "The request's length is in doubt.\n");
    // Two Hosts leave in doubt which one was meant (RFC 9112, 3.2).
    if (tally.hosts > 1) return RefuseHead(loop, connection, 400, "The request has two Hosts.\n");
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    if (!host || !HostAllowed(host, state.address, limits.allowed_hosts))
      return RefuseHead(loop, connection, 421,
                        "Misdirected request: this server answers for its own address only.\n");
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (readable && !tally.transfer_encoding && (!length || std::strcmp(length, "0") == 0))
      return MHD_YES;
    if (readable) return RefuseHead(loop, connection, 413, "No request here takes a body.\n");
  }
  if (*upload_data_size != 0) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  Request request{method, url, std::nullopt};
  if (const char* screen = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "screen"))
    request.screen = screen;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t publications = state.publications.load(std::memory_order_acquire);
  if (publications != loop.seen_publication || now - loop.looked >= kLookAgain) {
    loop.served = state.store.Serve(static_cast<std::int64_t>(std::time(nullptr)));
    loop.seen_publication = publications;
    loop.looked = now;
  }
  const SnapshotPointer& snapshot = loop.served.snapshot;
  const Freshness& freshness = loop.served.freshness;
  // The metrics count every request, so they are made each time; the rest is kept.
  std::string key(request.path);
  if (request.path == "/") {
    const std::optional<ScreenId> screen =
        request.screen ? ScreenNamed(*request.screen) : std::nullopt;
    key += static_cast<char>('0' + static_cast<int>(screen.value_or(ScreenId::Main)));
  }
  if (auto found = loop.kept.find(key); found != loop.kept.end()) {
    const KeptAnswer& kept = found->second;
    if (kept.snapshot == snapshot && kept.stale == freshness.stale &&
        (!kept.stale || kept.second == freshness.now)) {
      loop.Count(kept.route, kept.status);
      return MHD_queue_response(connection, static_cast<unsigned>(kept.status), kept.response);
    }
  }
  ServerFigures figures;
  if (request.path == "/metrics") figures = Figures(state);
  Response answer = Answer(request, loop.served, figures);
  const std::string_view route = answer.route;
  if (!answer.event_stream && route != "other" && route != "/metrics") {
    if (MHD_Response* response = Made(answer)) {
      KeptAnswer& kept = loop.kept[key];
      if (kept.response) MHD_destroy_response(kept.response);
      kept = {snapshot, freshness.stale, freshness.now, answer.status, answer.route, response};
      loop.Count(kept.route, kept.status);
      return MHD_queue_response(connection, static_cast<unsigned>(kept.status), kept.response);
    }
  }
  if (answer.event_stream) {
    Client* client = ClientOf(connection);
    return state.streams.Open(
        connection, answer, client ? client->address : std::string(), client ? client->socket : -1,
        loop.control[1], MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID"));
  }
  loop.Count(answer.route, answer.status);
  return Queue(connection, std::move(answer));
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

}  // namespace

unsigned HttpServer::DefaultLoops() {
  // The processors this process may run on, not all the machine's.
  unsigned processors = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  // A loop that sleeps between requests is woken for nearly each one, and the wake is a switch
  // of threads (on loopback, paid in part by the client's own send). Loops kept busy enough
  // to find several requests ready at each look serve more, sooner: beside wrk on 15
  // processors, 5 loops answered 1.1-1.6 times what 15 did, with a lower p99, each loop 70-90 %
  // busy, and woke a third as often for each request.
  return std::clamp((processors + 2) / 3, 1u, kMostLoops);
}

HttpServer::HttpServer(SnapshotStore& store, HttpLimits limits, unsigned loops)
    : state_(std::make_unique<State>(store, std::move(limits), std::clamp(loops, 1u, kMostLoops))) {
}

HttpServer::~HttpServer() { Stop(); }

const ListenAddress& HttpServer::Address() const { return state_->address; }

bool HttpServer::Start(const ListenAddress& address, std::string& error) {
  State& state = *state_;
  state.address = address;
  const HttpLimits& limits = state.limits;
  for (unsigned i = 0; i < state.loop_count; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->state = &state;
    loop->index = i;
    int port = 0;
    loop->listener = ListenSocket(state.address, limits.listen_backlog, port, error);
    if (loop->listener < 0) break;
    // The first socket has the port (a free one when 0 was asked); the others share it.
    state.address.port = port;
    if (pipe2(loop->control, O_CLOEXEC | O_NONBLOCK) != 0) {
      error = std::string("cannot make a pipe: ") + std::strerror(errno);
      close(loop->listener);
      break;
    }
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (address.ipv6) flags |= MHD_USE_IPv6;
    // Each daemon's own caps are the whole server's, so that only the shared ones refuse.
    loop->daemon = MHD_start_daemon(
        flags, 0, &AdmitConnection, &state, &HandleRequest, loop.get(), MHD_OPTION_LISTEN_SOCKET,
        loop->listener, MHD_OPTION_CONNECTION_LIMIT, limits.max_connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.max_per_address, MHD_OPTION_CONNECTION_TIMEOUT,
        limits.idle_timeout_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connection_memory,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, limits.listen_backlog, MHD_OPTION_NOTIFY_CONNECTION,
        &NotifyConnection, loop.get(), MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, loop.get(),
        MHD_OPTION_URI_LOG_CALLBACK, &TargetArrived, loop.get(), MHD_OPTION_UNESCAPE_CALLBACK,
        &Unescape, nullptr, MHD_OPTION_END);
    if (!loop->daemon) {
      error = "the HTTP library could not start on " + AddressText(state.address);
      close(loop->listener);
      for (int end : loop->control) close(end);
      break;
    }
    state.loops.push_back(std::move(loop));
  }
  state.running = true;
  if (state.loops.size() != state.loop_count) {
    Stop();
    return false;
  }
  for (auto& loop : state.loops) loop->thread = std::thread([raw = loop.get()] { raw->Run(); });
  state.watch.Start();
  state.streams.Start();
  return true;
}

void HttpServer::SnapshotPublished() {
  state_->publications.fetch_add(1, std::memory_order_release);
  state_->streams.Published();
}

void HttpServer::Stop() {
  State& state = *state_;
  if (!state.running) return;
  state.running = false;
  // No new connection from here on, on any loop.
  for (auto& loop : state.loops) Send(loop->control[1], loop->thread.joinable() ? kQuiesce : kEnd);
  for (int wait = 0; wait < 200; ++wait) {
    if (std::all_of(state.loops.begin(), state.loops.end(),
                    [](const auto& loop) { return loop->quiesced || !loop->thread.joinable(); }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The streams end their chunked answers; a little time for that, then every connection goes.
  state.streams.EndAll(std::chrono::milliseconds(250));
  for (auto& loop : state.loops) {
    Send(loop->control[1], kEnd);
    if (loop->thread.joinable()) loop->thread.join();
    MHD_stop_daemon(loop->daemon);
    // Once quiesced, the listening socket is ours again.
    if (loop->quiesced) close(loop->listener);
    for (int& end : loop->control) {
      close(end);
      end = -1;
    }
  }
  state.loops.clear();
  state.watch.Stop();
  state.streams.Stop();
}

}  // namespace web::posix
