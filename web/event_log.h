// The one owner of the event stream's events. Every snapshot published, and every change of
// how stale the one being served is, is offered here; what changed becomes the next event, in
// sequence order. A stream asks for what it lacks since the last event it sent, and gets the
// bytes that make its client whole again.
//
// A stream starts with the whole snapshot (`event: snapshot`); every later event
// (`event: change`) carries only the screens' rows and the documents' records that changed,
// and the status line. A snapshot that changes nothing, its reading's time aside, is no event.
// Ids are "<run>-<n>": the run is drawn when the log is made, so that an id that a client kept
// from before a restart names none of this run's events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "web/documents.h"
#include "web/snapshot.h"

namespace web {

class EventLog {
 public:
  // Changes kept for reconnecting clients; one further behind gets the whole snapshot.
  static constexpr std::size_t kHeldChanges = 64;

  EventLog();

  // Offers the snapshot being served, as it stands at `freshness`. A snapshot older than one
  // offered before is ignored, so that no stream goes back. True when an event was added.
  bool Offer(const SnapshotPointer& snapshot, const Freshness& freshness);

  // What a stream that has sent every event up to `last_id` must send next (none when it is up
  // to date), and the id of the last event in it. A stream starts from 0, and so gets the
  // whole snapshot; so does one further behind than the changes held, or one for which the
  // changes would be longer than the snapshot.
  struct Catchup {
    std::shared_ptr<const std::string> bytes;
    std::uint64_t last_id = 0;
  };
  Catchup Since(std::uint64_t last_id) const;

  // The event a reconnecting client says it had last (its Last-Event-ID header); 0 when it
  // names none of this run's events.
  std::uint64_t ParseLastEventId(std::string_view header) const;

  // The run's part of every id.
  const std::string& Run() const { return run_; }

 private:
  struct Change {
    std::uint64_t id;
    std::shared_ptr<const std::string> bytes;
  };
  std::string Frame(std::uint64_t id, const char* name, const std::string& data) const;

  const std::string run_;
  mutable std::mutex mutex_;     // for what follows
  SnapshotPointer snapshot_;     // the newest offered
  std::int64_t changed_at_ = 0;  // when the reading that last changed something was taken
  std::string status_;
  bool stale_ = false;
  std::uint64_t last_id_ = 0;
  std::deque<Change> held_;
  // The whole snapshot as an event, made when a stream first needs it.
  mutable std::shared_ptr<const std::string> whole_;
};

}  // namespace web
