/*
 * Shuts down connections that wait too long for a complete request head. The loops note in their
 * own shelf when a wait starts, when the head arrives and when the connection closes; one thread
 * scans the shelves and compares the waiting times with the limit. Each shelf has its own mutex,
 * so the loops do not hold one another up.
 */
#include "web/posix/header_watch.h"

#include <sys/socket.h>

namespace web::posix {

namespace {
constexpr std::chrono::milliseconds kLookEvery{250};
}  // namespace

HeaderWatch::HeaderWatch(unsigned loops, std::chrono::seconds limit) : limit_(limit) {
  for (unsigned i = 0; i < loops; ++i) shelves_.push_back(std::make_unique<Shelf>());
}

HeaderWatch::~HeaderWatch() { Stop(); }

void HeaderWatch::Awaiting(unsigned loop, const void* connection, int socket) {
  Shelf& shelf = *shelves_[loop];
  std::lock_guard lock(shelf.mutex);
  Watched& entry = shelf.watched[connection];
  // A negative socket keeps the one recorded before, so a later wait on the same connection need
  // not name it again.
  if (socket >= 0) entry.socket = socket;
  entry.since = std::chrono::steady_clock::now();
  entry.awaiting_head = true;
}

void HeaderWatch::HeadArrived(unsigned loop, const void* connection) {
  Shelf& shelf = *shelves_[loop];
  std::lock_guard lock(shelf.mutex);
  if (auto found = shelf.watched.find(connection); found != shelf.watched.end())
    found->second.awaiting_head = false;
}

void HeaderWatch::Closed(unsigned loop, const void* connection) {
  Shelf& shelf = *shelves_[loop];
  std::lock_guard lock(shelf.mutex);
  shelf.watched.erase(connection);
}

void HeaderWatch::Start() {
  thread_ = std::thread([this] { Run(); });
}

void HeaderWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HeaderWatch::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Waiting releases the mutex, which is how Stop gets in. With a limit of 10 s, a connection is
    // cut at the first scan after 10 s, about 10.25 s at the latest.
    wake_.wait_for(lock, kLookEvery);
    const auto now = std::chrono::steady_clock::now();
    for (auto& shelf : shelves_) {
      std::lock_guard shelf_lock(shelf->mutex);
      for (auto& [connection, entry] : shelf->watched)
        if (entry.awaiting_head && entry.socket >= 0 && now - entry.since > limit_) {
          // The library sees the end of the connection and closes it in its own thread; the
          // descriptor is still its own while the entry is here (it goes before the close).
          shutdown(entry.socket, SHUT_RDWR);
          // Later scans then pass over this socket; the entry stays until Closed removes it.
          entry.awaiting_head = false;
        }
    }
  }
}

}  // namespace web::posix
