/*
 * Turns offered snapshots into numbered, ready-framed events and hands streams the ones they lack.
 * Offer compares a snapshot with the one before, advances the id and keeps the change's bytes.
 * Since joins those bytes or falls back to one cached event of the whole snapshot, all under one
 * mutex.
 */
#include "web/event_log.h"

#include <charconv>
#include <cstdio>
#include <random>

namespace web {

namespace {

// Two draws fill the high and low halves of 64 bits, zero-padded to 16 hex digits whatever the
// value.
std::string DrawRun() {
  std::random_device device;
  std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

EventLog::EventLog() : run_(DrawRun()) {}

std::string EventLog::Frame(std::uint64_t id, const char* name, const std::string& data) const {
  return "id: " + run_ + "-" + std::to_string(id) + "\nevent: " + name + "\ndata: " + data + "\n\n";
}

bool EventLog::Offer(const SnapshotPointer& snapshot, const Freshness& freshness) {
  if (!snapshot) return false;
  std::lock_guard lock(mutex_);
  // An equal sequence passes, so the same snapshot can be offered again when only its staleness or
  // status line has moved.
  if (snapshot_ && snapshot->sequence < snapshot_->sequence) return false;
  const SnapshotPointer before = snapshot_;
  snapshot_ = snapshot;
  const bool changed =
      !before || (before != snapshot && !SameContent(before->reading, snapshot->reading));
  if (changed) changed_at_ = snapshot->taken_at;
  std::string status = EventStatusLine(*snapshot, changed_at_, freshness);
  if (!changed && status == status_ && freshness.stale == stale_) return false;
  status_ = std::move(status);
  stale_ = freshness.stale;
  ++last_id_;
  // The cached whole carries the previous id and state; the next Since that needs one builds it
  // anew.
  whole_.reset();
  if (before) {
    // Against the snapshot before, whose content the clients have: when only the status
    // changed, the event carries only the status.
    held_.push_back({last_id_, std::make_shared<const std::string>(
                                   Frame(last_id_, "change",
                                         EventJson(before.get(), *snapshot, {status_, stale_})))});
    if (held_.size() > kHeldChanges) held_.pop_front();
  }
  return true;
}

EventLog::Catchup EventLog::Since(std::uint64_t last_id) const {
  std::lock_guard lock(mutex_);
  if (!snapshot_ || last_id >= last_id_) return {nullptr, last_id};
  // Held ids are consecutive and end at last_id_, so counting back from the end finds the first
  // one missed. With 7 to 10 held, a stream at 6 is owed four changes; one at 5 also lacks event 6
  // and gets the whole snapshot.
  const bool held = last_id != 0 && !held_.empty() && held_.front().id <= last_id + 1;
  const auto first = held_.end() - static_cast<std::ptrdiff_t>(held ? last_id_ - last_id : 0);
  if (held && first + 1 == held_.end()) return {first->bytes, last_id_};
  if (!whole_)
    whole_ = std::make_shared<const std::string>(
        Frame(last_id_, "snapshot", EventJson(nullptr, *snapshot_, {status_, stale_})));
  std::size_t size = 0;
  for (auto change = first; change != held_.end(); ++change) size += change->bytes->size();
  // Past the size of the whole snapshot, the changes are no longer the cheaper way.
  if (!held || size >= whole_->size()) return {whole_, last_id_};
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(size);
  for (auto change = first; change != held_.end(); ++change) *bytes += *change->bytes;
  return {std::move(bytes), last_id_};
}

std::uint64_t EventLog::ParseLastEventId(std::string_view header) const {
  if (header.size() <= run_.size() || !header.starts_with(run_) || header[run_.size()] != '-')
    return 0;
  header.remove_prefix(run_.size() + 1);
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), id);
  std::lock_guard lock(mutex_);
  // An id above last_id_ would look up to date to Since and get nothing, so it counts as 0, as do
  // trailing characters.
  if (error != std::errc() || end != header.data() + header.size() || id > last_id_) return 0;
  return id;
}

}  // namespace web
