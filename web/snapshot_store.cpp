/*
 * Holds the current snapshot, judges its age and keeps the request counts. Publish completes a
 * snapshot, documents included, before swapping the pointer, so readers never see a half-made one.
 * Serve takes that pointer once and picks documents to match its staleness. Separate mutexes guard
 * the pointer, the counters and the stale documents, so rendering stale documents does not hold up
 * counting.
 */
#include "web/snapshot_store.h"

#include <algorithm>

#include "web/routes.h"

namespace web {

SnapshotStore::SnapshotStore(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {
  // Asset routes share one label and so one key; the favicon has that label too, but its 204 keeps
  // it apart.
  for (const Route& route : Routes())
    requests_[{route.label, route.kind == RouteKind::Favicon ? 204 : 200}] = 0;
  requests_[{kOtherRoute, 404}] = 0;
}

SnapshotPointer SnapshotStore::Publish(BoardReading reading, std::int64_t wall_seconds,
                                       int utc_offset_seconds, double reading_seconds) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->reading = std::move(reading);
  snapshot->taken_at = wall_seconds;
  snapshot->utc_offset_seconds = utc_offset_seconds;
  {
    // Released before rendering, so CountRequest and Figures need not wait for it.
    std::lock_guard lock(mutex_);
    snapshot->sequence = ++sequence_;
    ++(snapshot->ok() ? readings_ok_ : readings_failed_);
    last_reading_seconds_ = reading_seconds;
  }
  // The board thread alone publishes, so the one being served is the one before this.
  snapshot->fresh = RenderFresh(*snapshot, Current().get());
  SnapshotPointer published = std::move(snapshot);
  published_ns_.store(clock_().time_since_epoch().count());
  {
    std::lock_guard lock(current_mutex_);
    current_ = published;
  }
  return published;
}

std::chrono::seconds SnapshotStore::LongestGap() const {
  SnapshotPointer snapshot = Current();
  int refresh = snapshot ? snapshot->reading.refresh : viewer::kDefaultRefresh;
  // A refresh of zero or less counts as one second.
  return std::chrono::seconds(std::max(refresh, 1));
}

bool SnapshotStore::Stale(Clock::time_point now) const {
  // Zero means that no reading is under way.
  Clock::rep since = reading_since_ns_.load();
  if (since != 0 && now - Clock::time_point(Clock::duration(since)) >= kOverdueReading) return true;
  // Measured on the steady clock: a step of the wall clock makes no snapshot stale.
  Clock::rep published = published_ns_.load();
  if (published == 0) return false;
  // With a refresh of 5, the snapshot turns stale once more than 7 seconds have passed.
  return now - Clock::time_point(Clock::duration(published)) > LongestGap() + kOverdueSlack;
}

Served SnapshotStore::Serve(std::int64_t wall_seconds) const {
  Served served;
  served.snapshot = Current();
  served.freshness = {wall_seconds, Stale(clock_())};
  if (!served.snapshot || !served.freshness.stale) {
    served.documents = DocumentsAt(served.snapshot, served.freshness);
    return served;
  }
  std::lock_guard lock(stale_mutex_);
  // The sequence is compared too, because a new snapshot may arrive within the same second.
  if (!stale_documents_ || stale_sequence_ != served.snapshot->sequence ||
      stale_second_ != wall_seconds) {
    stale_documents_ = DocumentsAt(served.snapshot, served.freshness);
    stale_sequence_ = served.snapshot->sequence;
    stale_second_ = wall_seconds;
  }
  served.documents = stale_documents_;
  return served;
}

ServerFigures SnapshotStore::Figures() const {
  ServerFigures figures;
  std::lock_guard lock(mutex_);
  figures.readings_ok = readings_ok_;
  figures.readings_failed = readings_failed_;
  figures.last_reading_seconds = last_reading_seconds_;
  figures.event_streams = event_streams_.load();
  for (const auto& [key, count] : requests_)
    figures.requests.push_back({std::string(key.first), key.second, count});
  return figures;
}

void SnapshotStore::CountRequest(const char* route, int status) {
  std::lock_guard lock(mutex_);
  // A pair not seen before, such as a 405, is inserted at zero and then counted.
  ++requests_[{route, status}];
}

}  // namespace web
