#include "web/event_log.h"

#include <charconv>

namespace web {

bool EventLog::Offer(const SnapshotPointer& snapshot, const Freshness& freshness) {
  if (!snapshot) return false;
  std::lock_guard lock(mutex_);
  if (snapshot_ && snapshot->sequence < snapshot_->sequence) return false;
  const std::int64_t age = freshness.now - snapshot->taken_at;
  if (snapshot_ && snapshot->sequence == snapshot_->sequence) {
    // The same snapshot: an event only when its staleness changed, or its age while stale.
    if (freshness.stale == stale_ && (!stale_ || age == stale_age_)) return false;
  }
  snapshot_ = snapshot;
  stale_ = freshness.stale;
  stale_age_ = age;
  ++last_id_;
  whole_ = std::make_shared<const std::string>(
      "id: " + std::to_string(last_id_) +
      "\nevent: snapshot\ndata: " + ScreenEventJson(*snapshot, freshness) + "\n\n");
  return true;
}

EventLog::Catchup EventLog::Since(std::uint64_t last_id) const {
  std::lock_guard lock(mutex_);
  if (!whole_ || last_id >= last_id_) return {nullptr, last_id};
  return {whole_, last_id_};
}

std::uint64_t EventLog::ParseLastEventId(std::string_view header) const {
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), id);
  std::lock_guard lock(mutex_);
  if (error != std::errc() || end != header.data() + header.size() || id > last_id_) return 0;
  return id;
}

}  // namespace web
