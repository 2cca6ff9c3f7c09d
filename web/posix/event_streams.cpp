#include "web/posix/event_streams.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "web/posix/http_answer.h"

namespace web::posix {

namespace {

// The event stream's first words: how soon a client that lost it tries again.
constexpr std::string_view kStreamStart = "retry: 1000\n\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
constexpr std::size_t kStreamBlock = 16 * 1024;
// A client that has gone is found within this; staleness and keep-alives are counted in it.
constexpr std::chrono::milliseconds kTick{250};
constexpr int kTicksAStalenessLook = 4;
constexpr int kTicksAKeepAlive = 60;

}  // namespace

struct EventStreams::Stream {
  EventStreams* owner = nullptr;
  MHD_Connection* connection = nullptr;
  std::uint64_t last_id = 0;
  std::shared_ptr<const std::string> pending;
  std::size_t offset = 0;
  bool suspended = false, keep_alive = false;
  std::string address;
  int socket = -1, wake = -1;
};

// Next bytes of a stream: the rest of what it is sending, what the log says it lacks, a
// keep-alive; with nothing to send it sleeps until woken.
ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* stream = static_cast<EventStreams::Stream*>(cls);
  EventStreams& owner = *stream->owner;
  std::lock_guard lock(owner.mutex_);
  if (!stream->pending || stream->offset >= stream->pending->size()) {
    stream->pending.reset();
    stream->offset = 0;
    if (owner.ending_) return MHD_CONTENT_READER_END_OF_STREAM;
    if (EventLog::Catchup catchup = owner.log_.Since(stream->last_id); catchup.bytes) {
      stream->pending = std::move(catchup.bytes);
      stream->last_id = catchup.last_id;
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
  auto* stream = static_cast<EventStreams::Stream*>(cls);
  {
    EventStreams& owner = *stream->owner;
    std::lock_guard lock(owner.mutex_);
    owner.streams_.erase(stream);
    owner.store_.SetEventStreams(owner.streams_.size());
  }
  delete stream;
}

EventStreams::EventStreams(SnapshotStore& store, const HttpLimits& limits)
    : store_(store), limits_(limits) {}

EventStreams::~EventStreams() { Stop(); }

MHD_Result EventStreams::Open(MHD_Connection* connection, const Response& answer,
                              const std::string& address, int socket, int wake,
                              const char* last_event_id) {
  auto stream = std::make_unique<Stream>();
  stream->owner = this;
  stream->connection = connection;
  stream->pending = std::make_shared<const std::string>(kStreamStart);
  stream->address = address;
  stream->socket = socket;
  stream->wake = wake;
  if (last_event_id) stream->last_id = log_.ParseLastEventId(last_event_id);
  {
    std::lock_guard lock(mutex_);
    const auto from_address =
        std::count_if(streams_.begin(), streams_.end(),
                      [&](const Stream* other) { return other->address == address; });
    if (ending_ || streams_.size() >= limits_.max_event_streams ||
        static_cast<std::size_t>(from_address) >= limits_.max_streams_per_address) {
      store_.CountRequest(answer.route, 503);
      return Queue(connection, Refusal(503, "Too many event streams.\n"));
    }
    streams_.insert(stream.get());
    store_.SetEventStreams(streams_.size());
  }
  // A client that stops reading holds a small send queue, not the system's megabytes.
  if (socket >= 0)
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &limits_.stream_send_buffer,
               sizeof limits_.stream_send_buffer);
  // The snapshot being served, should no stream have been woken for it yet.
  log_.Offer(store_.Current(), {static_cast<std::int64_t>(std::time(nullptr)),
                                store_.Stale(std::chrono::steady_clock::now())});
  Stream* raw = stream.release();
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock,
                                                             ReadStream, raw, FreeStream);
  if (!response) {
    FreeStream(raw);
    return MHD_NO;
  }
  AddHeaders(response, answer);
  MHD_add_response_header(response, "X-Accel-Buffering", "no");
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  store_.CountRequest(answer.route, 200);
  return result;
}

void EventStreams::Published() {
  SnapshotPointer snapshot = store_.Current();
  if (!snapshot || !log_.Offer(snapshot, {snapshot->taken_at, false})) return;
  std::lock_guard lock(mutex_);
  WakeAll();
}

// A snapshot held up by a node's lock is shown stale on the page too, with its age by the
// second; the next snapshot clears it. The log drops an offer older than one it has.
void EventStreams::OfferStaleness() {
  const bool stale = store_.Stale(std::chrono::steady_clock::now());
  if (!log_.Offer(store_.Current(), {static_cast<std::int64_t>(std::time(nullptr)), stale})) return;
  std::lock_guard lock(mutex_);
  WakeAll();
}

// A sleeping stream is not polled by the library, so a client that has gone would keep its
// slot until the next keep-alive failed. Its socket is looked at here instead: one the client
// has closed is shut down and the stream woken, and its next write ends it. A sleeping
// connection is never closed by the library, so its descriptor is still its own here.
void EventStreams::CutDroppedStreams() {
  std::lock_guard lock(mutex_);
  bool dropped = false;
  for (Stream* stream : streams_) {
    if (!stream->suspended || stream->socket < 0) continue;
    pollfd wait{stream->socket, POLLRDHUP, 0};
    if (poll(&wait, 1, 0) <= 0 || !(wait.revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
    shutdown(stream->socket, SHUT_RDWR);
    stream->keep_alive = true;
    dropped = true;
  }
  if (dropped) WakeAll();
}

void EventStreams::WakeAll() {
  std::set<int> loops;
  for (Stream* stream : streams_)
    if (stream->suspended) {
      stream->suspended = false;
      MHD_resume_connection(stream->connection);
      loops.insert(stream->wake);
    }
  // Each loop runs the library again for them at once, not at its next timeout.
  for (int wake : loops) {
    [[maybe_unused]] ssize_t ignored = write(wake, &kWakeLoop, 1);
  }
}

void EventStreams::Start() {
  tick_ = std::thread([this] { Tick(); });
}

void EventStreams::Tick() {
  std::unique_lock lock(mutex_);
  for (int ticks = 1; !stopping_; ++ticks) {
    wake_tick_.wait_for(lock, kTick);
    if (stopping_) break;
    lock.unlock();
    CutDroppedStreams();
    if (ticks % kTicksAStalenessLook == 0) OfferStaleness();
    lock.lock();
    if (ticks % kTicksAKeepAlive == 0) {
      for (Stream* stream : streams_) stream->keep_alive = true;
      WakeAll();
    }
  }
}

void EventStreams::EndAll(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    WakeAll();
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mutex_);
      if (streams_.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void EventStreams::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_tick_.notify_all();
  if (tick_.joinable()) tick_.join();
}

}  // namespace web::posix
