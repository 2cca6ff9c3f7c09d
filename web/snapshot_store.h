// The snapshot being served, swapped whole when a reading ends, and what a request needs to
// tell whether it is stale. The reader thread publishes; the request threads only load.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "web/documents.h"
#include "web/snapshot.h"

namespace web {

class SnapshotStore {
 public:
  using Clock = std::chrono::steady_clock;

  // A reading that has been under way this long leaves the snapshot stale: a node's lock is
  // holding it up.
  static constexpr std::chrono::milliseconds kOverdueReading{1000};
  // Past its refresh interval by this much, a snapshot is stale whatever the reader is doing.
  static constexpr std::chrono::seconds kOverdueSlack{2};

  // The steady clock by default; a test gives its own, so that the staleness rules can be
  // held to given moments.
  explicit SnapshotStore(std::function<Clock::time_point()> clock = Clock::now);

  SnapshotPointer Current() const {
    std::lock_guard lock(current_mutex_);
    return current_;
  }
  // Makes the reading the snapshot served from now on; its sequence follows the last one.
  SnapshotPointer Publish(BoardReading reading, std::int64_t wall_seconds, int utc_offset_seconds,
                          double reading_seconds);

  void ReadingStarted() { reading_since_ns_.store(clock_().time_since_epoch().count()); }
  void ReadingEnded() { reading_since_ns_.store(0); }

  // The longest the readings go apart: the settings' Refresh, at least one second. The board
  // thread reads again at the latest after it, and a snapshot older than it (and the slack)
  // is stale.
  std::chrono::seconds LongestGap() const;

  // Whether the current snapshot is stale at `now`: a reading under way for kOverdueReading,
  // or none published for LongestGap() + kOverdueSlack.
  bool Stale(Clock::time_point now) const;

  // What a request is answered from now, at `wall_seconds` since the epoch. While the snapshot
  // is stale its documents say how old it is, to the second: they are made once a second and
  // shared by every request in it, not made for each.
  Served Serve(std::int64_t wall_seconds) const;

  ServerFigures Figures() const;
  void CountRequest(const char* route, int status);
  void SetEventStreams(std::uint64_t count) { event_streams_.store(count); }

 private:
  // A pointer swapped under a lock held for a copy of it: libstdc++ 12's atomic shared_ptr is
  // a lock of its own that the thread checker cannot see.
  mutable std::mutex current_mutex_;
  SnapshotPointer current_;
  std::function<Clock::time_point()> clock_;
  std::atomic<Clock::rep> reading_since_ns_{0};
  std::atomic<Clock::rep> published_ns_{0};
  std::atomic<std::uint64_t> event_streams_{0};
  mutable std::mutex mutex_;  // for what follows
  std::uint64_t sequence_ = 0, readings_ok_ = 0, readings_failed_ = 0;
  double last_reading_seconds_ = 0;
  // Keyed by the routes' names, which are the program's own literals: no copy per request.
  // Each route's usual answer is there from the start, at 0, so that its first request is
  // an increase of its counter and not the counter's first appearance.
  std::map<std::pair<std::string_view, int>, std::uint64_t> requests_;
  // The stale documents of one snapshot at one second. Made under the lock, so that requests
  // arriving together at a new second make them once and the others wait for them.
  mutable std::mutex stale_mutex_;
  mutable std::uint64_t stale_sequence_ = 0;
  mutable std::int64_t stale_second_ = 0;
  mutable std::shared_ptr<const RenderedDocuments> stale_documents_;
};

}  // namespace web
