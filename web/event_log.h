// The one owner of the event stream's events. Every snapshot published, and every change of
// how stale the one being served is, is offered here; what changed becomes the next event, in
// sequence order. A stream asks for what it lacks since the last event it sent, and gets the
// bytes that make its client whole again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "web/documents.h"
#include "web/snapshot.h"

namespace web {

class EventLog {
 public:
  // Offers the snapshot being served, as it stands at `freshness`. A snapshot older than one
  // offered before is ignored, so that no stream goes back. True when an event was added.
  bool Offer(const SnapshotPointer& snapshot, const Freshness& freshness);

  // What a stream that has sent every event up to `last_id` must send next (none when it is up
  // to date), and the id of the last event in it. A stream starts from 0, and so gets the
  // whole snapshot.
  struct Catchup {
    std::shared_ptr<const std::string> bytes;
    std::uint64_t last_id = 0;
  };
  Catchup Since(std::uint64_t last_id) const;

  // The event a reconnecting client says it had last (its Last-Event-ID header); 0 when it
  // names none of this run's events.
  std::uint64_t ParseLastEventId(std::string_view header) const;

 private:
  mutable std::mutex mutex_;  // for what follows
  SnapshotPointer snapshot_;
  bool stale_ = false;
  std::int64_t stale_age_ = 0;
  std::uint64_t last_id_ = 0;
  std::shared_ptr<const std::string> whole_;
};

}  // namespace web
