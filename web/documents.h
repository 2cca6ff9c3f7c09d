// What the server sends, made from a snapshot: the JSON of the API, the page, the event that
// carries a snapshot to the page, and the Prometheus metrics. Pure functions: the request
// threads call them on the snapshot they hold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/snapshot.h"

namespace web {

// How a snapshot stands when it is served.
struct Freshness {
  std::int64_t now = 0;  // wall-clock seconds since the epoch
  bool stale = false;
};

// What a request is answered from: the snapshot being served (none before the first reading
// ends), how it stands, and its documents as they are then.
struct Served {
  SnapshotPointer snapshot;
  Freshness freshness;
  std::shared_ptr<const RenderedDocuments> documents;
};

// Board text as UTF-8 through the code page table: every byte has its glyph, control codes
// included, so no control character ever leaves the server.
std::string BoardText(std::string_view cp437);

// Two-digit years: 80 to 99 are 1980 to 1999, 0 to 79 are 2000 to 2079. None for a date or
// time that no calendar has (a month 13, a minute 60, a year byte past 99).
std::optional<std::string> IsoDate(const BoardDate& date);
std::optional<std::string> IsoTime(const BoardTime& time);
// Seconds since the epoch at an offset from UTC: 2026-12-25T01:02:03+01:00.
std::string IsoDateTime(std::int64_t seconds, int utc_offset_seconds);

// The API's documents. A fault of the screen that reads a document's files gives the error
// document instead: the statistics are the main screen's, the calls the call log's, the nodes
// the node screen's.
std::string StatisticsJson(const Snapshot& snapshot, const Freshness& freshness);
std::string CallsJson(const Snapshot& snapshot, const Freshness& freshness);
std::string NodesJson(const Snapshot& snapshot, const Freshness& freshness);
// {"error": {"code": N, "message": "..."}}, the message's lines joined by line ends.
std::string ErrorJson(const Fault& fault);
std::string FaultMessage(const Fault& fault);

// The page for one screen, drawn on the server so that it shows the screen with scripts off.
std::string PageHtml(const Snapshot& snapshot, ScreenId screen, const Freshness& freshness);
// The data of the stream's events, for the page's script to put in with textContent. A screen
// goes as {"rows": {"<row>": runs}}, each run [classes, text], or as {"fault": {"code": N,
// "lines": [runs...]}}; "api" holds the changed records of the API's documents:
// {"statistics": {"periods": {name: period}}, "calls": {"calls": [...]}, "nodes": {"count": N,
// "nodes": {"<place>": node}}}, or {"error": {...}} for a document whose screen fails.
struct EventStatus {
  std::string text;  // the page's status line
  bool stale = false;
};
// What takes a client from `before` to `now`: only the screens, rows and records that differ.
// From no `before`, everything: the whole snapshot.
std::string EventJson(const Snapshot* before, const Snapshot& now, const EventStatus& status);
// Whether two readings show the same on every screen and in every document.
bool SameContent(const BoardReading& a, const BoardReading& b);
// "Last change seen <when>", and the age of the last reading while the snapshot is stale. The
// time of a reading alone is no change, so the line names the reading that last changed.
std::string EventStatusLine(const Snapshot& snapshot, std::int64_t changed_at,
                            const Freshness& freshness);
// The whole snapshot as an event's data, changed at the time of its reading.
std::string ScreenEventJson(const Snapshot& snapshot, const Freshness& freshness);

// The documents of a snapshot as they are while it is not stale. Those of the snapshot before
// it are taken where its screen or records are the same: then only the time differs.
RenderedDocuments RenderFresh(const Snapshot& snapshot, const Snapshot* before = nullptr);
// The documents of a snapshot as they stand at `freshness`: the snapshot's own while it is
// fresh, made anew when stale (all but the metrics, whose board part never changes).
std::shared_ptr<const RenderedDocuments> DocumentsAt(const SnapshotPointer& snapshot,
                                                     const Freshness& freshness);

// The colour classes of a PC attribute: "f<foreground> b<background>", and " k" for blink.
std::string ColourClasses(std::uint8_t attribute);

// The server's own figures for the metrics.
struct ServerFigures {
  // Requests answered, by route and status.
  struct Count {
    std::string route;
    int status = 0;
    std::uint64_t count = 0;
  };
  std::vector<Count> requests;
  std::uint64_t readings_ok = 0, readings_failed = 0;
  double last_reading_seconds = 0;
  std::uint64_t event_streams = 0;
};
// The families made from the reading alone: the board's counters and nodes, each while the
// screen that reads them is drawn, and which screens failed.
std::string BoardMetrics(const Snapshot& snapshot);
std::string MetricsText(const Snapshot& snapshot, const Freshness& freshness,
                        const ServerFigures& figures);

}  // namespace web
