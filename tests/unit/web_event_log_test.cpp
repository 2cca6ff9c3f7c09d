// The event stream's events, from snapshots made here: a client that applies every event as
// the page does is always equal to the whole snapshot; a change carries only what changed, and
// nothing that changes nothing is an event; staleness, faults per screen, reconnection, ids of
// another run, and no way back to an older snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "web/event_log.h"

namespace {

using nlohmann::json;
using web::EventLog;
using web::Freshness;
using web::ScreenId;
using web::Snapshot;
using web::SnapshotPointer;

// This is 2026-12-25T01:00:00 UTC. The first Next() adds one second, hence the 01:00:01 in the
// expected statuses below.
constexpr std::int64_t kStart = 1798160400;

struct Event {
  std::string id, name;
  json data;
};

// The events of a stream's bytes, each `id:`, `event:` and one `data:` line.
std::vector<Event> EventsOf(const std::string& bytes) {
  // Traced on "id: a-3\nevent: change\ndata: {}\n\n": the empty line bounds the event, each line
  // is cut at its newline and its prefix dropped, giving id "a-3", name "change" and an empty
  // object. Two is then added to pass both newlines. Data that is not JSON throws and so fails the
  // test.
  std::vector<Event> events;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\n\n", at);
    EXPECT_NE(end, std::string::npos) << "an event without its empty line";
    // EXPECT_NE only records the failure, so the loop must be left by hand: npos + 2 wraps round
    // to 1 and the scan would start again without end.
    if (end == std::string::npos) break;
    Event event;
    std::size_t line = at;
    while (line < end) {
      std::size_t next = bytes.find('\n', line);
      if (next > end) next = end;
      std::string text = bytes.substr(line, next - line);
      if (text.starts_with("id: ")) event.id = text.substr(4);
      if (text.starts_with("event: ")) event.name = text.substr(7);
      if (text.starts_with("data: ")) event.data = json::parse(text.substr(6));
      line = next + 1;
    }
    events.push_back(event);
    at = end + 2;
  }
  return events;
}

// What the page keeps, and how it takes an event in.
struct Client {
  json screens = json::object(), api = json::object();
  std::string status;
  // Counts applied events and survives a snapshot. It is left out of operator==, since clients
  // that came to the same state by different numbers of events must compare equal.
  std::uint64_t events = 0;

  void Apply(const Event& event) {
    ++events;
    // A snapshot replaces everything, so nothing held from before may leak into it. The empty
    // braces make both objects null, not {}; contains() is false on null and operator[] turns it
    // into an object, so the code below works from there.
    if (event.name == "snapshot") *this = Client{{}, {}, {}, events};
    const json& data = event.data;
    // Each event must carry a status, even one with no screens or documents: there is no fallback
    // here as there is for the other two.
    status = data["status"];
    // A missing key means nothing changed there. The result of value() is a temporary, and items()
    // refers to it, so it is kept in a local that outlives the loop.
    const json changed_screens = data.value("screens", json::object());
    for (const auto& [name, screen] : changed_screens.items()) {
      // A fault replaces the screen, and so does the first content after a fault, which must
      // therefore bring all rows. Otherwise rows are merged by number: an event with only row "6"
      // leaves the other 24 as they were.
      if (screen.contains("fault") || !screens.contains(name) || screens[name].contains("fault"))
        screens[name] = screen;
      else
        screens[name]["rows"].update(screen["rows"]);
    }
    const json changed_documents = data.value("api", json::object());
    for (const auto& [name, document] : changed_documents.items()) {
      // A document not yet held is created here as null, which the is_object() test below catches,
      // so it is taken whole.
      json& mine = api[name];
      // The same rule as for screens, with one addition: calls are replaced whole even when both
      // sides are good, while statistics merge by period and nodes by place.
      if (document.contains("error") || !mine.is_object() || mine.contains("error") ||
          name == "calls") {
        mine = document;
      } else if (name == "statistics") {
        mine["periods"].update(document["periods"]);
      } else {
        mine["count"] = document["count"];
        mine["nodes"].update(document["nodes"]);
        // Drops records past the new count. Going from five nodes to four, update() leaves places
        // "0" to "4" and this erases "4". It stops at the first absent place, so it relies on
        // places running from 0 without gaps.
        for (int place = document["count"]; mine["nodes"].contains(std::to_string(place));)
          mine["nodes"].erase(std::to_string(place++));
      }
    }
  }
  void Apply(const std::string& bytes) {
    for (const Event& event : EventsOf(bytes)) Apply(event);
  }
  bool operator==(const Client& other) const {
    return screens == other.screens && api == other.api && status == other.status;
  }
};

// A client made from nothing but the whole snapshot as it stands.
Client Whole(const EventLog& log) {
  // Id 0 means a client that has had nothing, so Since answers with a snapshot. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value; on failure an empty
  // client comes back and the caller's comparison shows it.
  Client client;
  EventLog::Catchup whole = log.Since(0);
  EXPECT_TRUE(whole.bytes);
  if (whole.bytes) client.Apply(*whole.bytes);
  return client;
}

// Puts text into the 80-column grid, one cell per byte. There is no bounds check: text past column
// 79 runs on into the next row, and the caller must keep within the grid. The cast keeps bytes
// above 0x7f, such as the frame's 0xba, in range.
void Write(web::ScreenCells& cells, int column, int row, const std::string& text,
           std::uint8_t attribute = 0x1e) {
  for (std::size_t i = 0; i < text.size(); ++i)
    cells[row * 80 + column + static_cast<int>(i)] = {static_cast<std::uint8_t>(text[i]),
                                                      attribute};
}

// A board of five nodes, two calls and the counters, each screen with a frame and its rows.
Snapshot SmallBoard() {
  Snapshot snapshot;
  snapshot.sequence = 1;
  snapshot.taken_at = kStart;
  // Index 0, 1 and 2 of the screens and faults are "main", "call" and "node" in the events, and
  // their documents are statistics, calls and nodes.
  web::BoardReading& reading = snapshot.reading;
  for (int screen = 0; screen < web::kScreenCount; ++screen) {
    for (int row = 0; row < 25; ++row) Write(reading.screens[screen], 0, row, "\xba", 0x0a);
    Write(reading.screens[screen], 30, 2, " Screen " + std::to_string(screen) + " ", 0x0f);
  }
  for (int number = 1; number <= 5; ++number) {
    reading.nodes.push_back({number, std::nullopt, 0, std::nullopt});
    // Node n has row 3 + n, with its number in column 2 and its text from column 5. NodeOn counts
    // places from 0 and writes at row 4 + place, column 5, so it overwrites the same text.
    Write(reading.screens[2], 2, 3 + number, std::to_string(number) + "  Waiting...");
  }
  reading.calls = {{{95, 11, 18}, {21, 47}, "FIRST CALLER", "Info"},
                   {{95, 11, 18}, {20, 5}, "SECOND", ""}};
  reading.periods[0].counters = {1, 2, 3, 4, 5, 6};
  return snapshot;
}

// The next reading of the board: the same sequence of snapshots a server publishes.
struct Board {
  // Changes pile up here from one Next() to the next, so the order of steps in a test matters.
  // Each call hands out a copy, which later changes cannot touch.
  Snapshot now = SmallBoard();
  SnapshotPointer Next(const std::function<void(web::BoardReading&)>& change = {},
                       std::int64_t seconds_later = 1) {
    ++now.sequence;
    now.taken_at += seconds_later;
    if (change) change(now.reading);
    return std::make_shared<const Snapshot>(now);
  }
  Freshness Fresh() const { return {now.taken_at, false}; }
};

// Changes the record and the screen row together, as one event should carry both. The place must
// be that of an existing node. Text shorter than what stood in the row leaves the old tail behind.
void NodeOn(web::BoardReading& reading, int place, const std::string& user,
            const std::string& status) {
  reading.nodes[place].user = user;
  reading.nodes[place].status = status;
  reading.nodes[place].status_code = 4;
  Write(reading.screens[2], 5, 4 + place, user + "  " + status, 0x1b);
}

TEST(WebEventLog, AStreamStartsWithTheWholeSnapshotThenGetsOnlyWhatChanged) {
  EventLog log;
  Board board;
  EXPECT_EQ(log.Since(0).bytes, nullptr) << "no snapshot yet";
  ASSERT_TRUE(log.Offer(board.Next(), board.Fresh()));
  EventLog::Catchup first = log.Since(0);
  ASSERT_TRUE(first.bytes);
  std::vector<Event> events = EventsOf(*first.bytes);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "snapshot");
  EXPECT_EQ(events[0].id, log.Run() + "-" + std::to_string(first.last_id));
  for (const char* screen : {"main", "call", "node"})
    EXPECT_EQ(events[0].data["screens"][screen]["rows"].size(), 25u) << screen;
  EXPECT_EQ(events[0].data["api"]["nodes"]["count"], 5);
  EXPECT_EQ(events[0].data["api"]["calls"]["calls"].size(), 2u);
  EXPECT_EQ(events[0].data["api"]["statistics"]["periods"].size(), 4u);
  EXPECT_EQ(events[0].data["api"]["statistics"]["periods"]["today"]["calls"], 1);
  EXPECT_EQ(events[0].data["status"], "Last change seen 2026-12-25T01:00:01+00:00");
  EXPECT_EQ(log.Since(first.last_id).bytes, nullptr) << "up to date";

  // A node's change of status: its one row and its one record.
  ASSERT_TRUE(
      log.Offer(board.Next([](auto& r) { NodeOn(r, 2, "NEWCOMER", "Reading"); }), board.Fresh()));
  EventLog::Catchup second = log.Since(first.last_id);
  ASSERT_TRUE(second.bytes);
  // A bound on size, so that a whole snapshot sent under the name of a change would be noticed.
  EXPECT_LT(second.bytes->size(), 2000u);
  events = EventsOf(*second.bytes);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "change");
  const json& data = events[0].data;
  EXPECT_EQ(data["screens"].size(), 1u) << data.dump();
  EXPECT_EQ(data["screens"]["node"]["rows"].size(), 1u);
  // A row is a list of runs, each an attribute and its text; joining the texts gives the line.
  // Place 2 is on row 4 + 2 = 6 and shows node number 3. Byte 0xba of the frame arrives as U+2551.
  std::string row;
  for (const json& run : data["screens"]["node"]["rows"]["6"]) row += run[1].get<std::string>();
  EXPECT_TRUE(row.starts_with("\u2551 3  NEWCOMER  Reading  ")) << row;
  EXPECT_EQ(data["api"].size(), 1u) << data.dump();
  EXPECT_EQ(data["api"]["nodes"]["nodes"].size(), 1u);
  EXPECT_EQ(data["api"]["nodes"]["nodes"]["2"]["user"], "NEWCOMER");
  EXPECT_EQ(data["status"], "Last change seen 2026-12-25T01:00:02+00:00");
}

TEST(WebEventLog, AReadingThatChangesNothingIsNoEventWhateverItsTime) {
  EventLog log;
  Board board;
  ASSERT_TRUE(log.Offer(board.Next(), board.Fresh()));
  const std::uint64_t id = log.Since(0).last_id;
  // Later readings of the same board; one read the settings (no screen shows them).
  EXPECT_FALSE(log.Offer(board.Next({}, 10), board.Fresh()));
  // The refresh time and the file list are part of the reading but reach no screen or document, so
  // differing in them alone must not wake a stream.
  EXPECT_FALSE(log.Offer(board.Next([](auto& r) { r.refresh = 3; }, 10), board.Fresh()));
  EXPECT_FALSE(log.Offer(board.Next([](auto& r) { r.files.push_back("C:\\X"); }), board.Fresh()));
  EXPECT_EQ(log.Since(id).bytes, nullptr);
  // The status keeps the time of the change it saw last.
  EXPECT_EQ(Whole(log).status, "Last change seen 2026-12-25T01:00:01+00:00");
}

TEST(WebEventLog, StalenessIsAnEventOfTheStatusAloneAndTheAgeBySecond) {
  EventLog log;
  Board board;
  SnapshotPointer snapshot = board.Next();
  ASSERT_TRUE(log.Offer(snapshot, board.Fresh()));
  Client client = Whole(log);
  std::uint64_t id = log.Since(0).last_id;
  struct Step {
    std::int64_t later;
    bool stale, event;
    std::string status;  // when an event
  };
  // The snapshot was taken at kStart + 1 and is offered at kStart + 1 + later, so later is its age
  // in seconds. The same age offered twice while stale is one event; a new second, or a return to
  // fresh, is another.
  const Step kSteps[] = {
      {1, false, false, ""},
      {3, true, true, "Last change seen 2026-12-25T01:00:01+00:00 (stale: last reading 3 s ago)"},
      {3, true, false, ""},
      {4, true, true, "Last change seen 2026-12-25T01:00:01+00:00 (stale: last reading 4 s ago)"},
      {5, false, true, "Last change seen 2026-12-25T01:00:01+00:00"},
      {6, false, false, ""},
  };
  for (const Step& step : kSteps) {
    EXPECT_EQ(log.Offer(snapshot, {kStart + 1 + step.later, step.stale}), step.event) << step.later;
    EventLog::Catchup catchup = log.Since(id);
    EXPECT_EQ(catchup.bytes != nullptr, step.event) << step.later;
    // Without an event the id stays, so the next catch-up still starts from the last event the
    // client applied.
    if (!catchup.bytes) continue;
    std::vector<Event> events = EventsOf(*catchup.bytes);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data["status"], step.status);
    EXPECT_EQ(events[0].data["stale"], step.stale);
    EXPECT_FALSE(events[0].data.contains("screens"));
    EXPECT_FALSE(events[0].data.contains("api"));
    client.Apply(events[0]);
    EXPECT_EQ(client, Whole(log));
    id = catchup.last_id;
  }
  // A new reading while stale ends it, though nothing else changed.
  ASSERT_TRUE(log.Offer(snapshot, {kStart + 9, true}));
  // The reading is from kStart + 10, but the board is as before, so the status loses its stale
  // part and keeps 01:00:01.
  EXPECT_TRUE(log.Offer(board.Next({}, 9), board.Fresh()));
  EXPECT_EQ(Whole(log).status, "Last change seen 2026-12-25T01:00:01+00:00");
}

TEST(WebEventLog, NoStreamGoesBackToAnOlderSnapshot) {
  EventLog log;
  Board board;
  // The two differ in the user's name, so a step back would show in the comparison as well as in
  // the return value.
  SnapshotPointer older = board.Next([](auto& r) { NodeOn(r, 0, "OLD", "Chatting"); });
  SnapshotPointer newer = board.Next([](auto& r) { NodeOn(r, 0, "NEW", "Chatting"); });
  ASSERT_TRUE(log.Offer(newer, board.Fresh()));
  const Client before = Whole(log);
  // The watchdog's view of an older snapshot, stale, comes after the newer one.
  EXPECT_FALSE(log.Offer(older, {board.now.taken_at + 5, true}));
  EXPECT_FALSE(log.Offer(older, board.Fresh()));
  EXPECT_EQ(Whole(log), before);
  EXPECT_EQ(log.Since(log.Since(0).last_id).bytes, nullptr);
  EXPECT_FALSE(log.Offer(nullptr, board.Fresh()));
}

TEST(WebEventLog, EachScreenCarriesItsRowsOrItsFaultAndEachDocumentItsRecordsOrItsError) {
  EventLog log;
  Board board;
  ASSERT_TRUE(log.Offer(board.Next(), board.Fresh()));
  Client client = Whole(log);
  std::uint64_t id = log.Since(0).last_id;
  const web::Fault stale_user{
      2, {"READ Error 100 on file C:\\SLBBS\\USER.SL2", "I/O Error Code = 100"}};
  struct Step {
    const char* what;
    std::function<void(web::BoardReading&)> change;
    std::vector<std::string> screens;  // those the event carries
    std::vector<std::string> documents;
  };
  // Each step builds on the board the last one left. An equal fault is no event, a fault on one
  // screen does not hold back another, and recovery sends the screen and its document again. The
  // counter changes no cell, so it carries a document alone.
  const Step kSteps[] = {
      {"the call log fails", [&](auto& r) { r.faults[1] = stale_user; }, {"call"}, {"calls"}},
      {"its fault again", [&](auto& r) { r.faults[1] = stale_user; }, {}, {}},
      {"a node while the call log fails",
       [](auto& r) { NodeOn(r, 4, "FIFTH", "Files"); },
       {"node"},
       {"nodes"}},
      {"the call log again, with a new call",
       [](auto& r) {
         r.faults[1].reset();
         r.calls.insert(r.calls.begin(), {{95, 11, 19}, {1, 2}, "THIRD", ""});
         Write(r.screens[1], 3, 5, "THIRD");
       },
       {"call"},
       {"calls"}},
      {"a counter", [](auto& r) { r.periods[3].counters[0] = 99; }, {}, {"statistics"}},
      {"everything fails",
       [](auto& r) {
         r.faults.fill(web::Fault{1, {"ERROR: Can't Open Config File!"}});
       },
       {"main", "call", "node"},
       {"statistics", "calls", "nodes"}},
  };
  for (const Step& step : kSteps) {
    const bool event = log.Offer(board.Next(step.change), board.Fresh());
    EventLog::Catchup catchup = log.Since(id);
    EXPECT_EQ(event, !step.screens.empty() || !step.documents.empty()) << step.what;
    // This one is ASSERT because the bytes are dereferenced below.
    ASSERT_EQ(catchup.bytes != nullptr, event) << step.what;
    if (!event) continue;
    std::vector<Event> events = EventsOf(*catchup.bytes);
    ASSERT_EQ(events.size(), 1u) << step.what;
    const json& data = events[0].data;
    std::vector<std::string> screens, documents;
    for (const char* name : {"main", "call", "node"})
      if (data.contains("screens") && data["screens"].contains(name)) screens.push_back(name);
    for (const char* name : {"statistics", "calls", "nodes"})
      if (data.contains("api") && data["api"].contains(name)) documents.push_back(name);
    // Both lists are sorted, so the table may name screens and documents in whatever order reads
    // best.
    std::sort(screens.begin(), screens.end());
    std::vector<std::string> expected = step.screens;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(screens, expected) << step.what << ": " << data.dump();
    std::sort(documents.begin(), documents.end());
    expected = step.documents;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(documents, expected) << step.what << ": " << data.dump();
    client.Apply(events[0]);
    EXPECT_EQ(client, Whole(log)) << step.what;
    id = catchup.last_id;
  }
  // A failed screen's lines as the viewer writes them, light grey on black.
  const json fault = Whole(log).screens["call"]["fault"];
  EXPECT_EQ(fault["code"], 1);
  EXPECT_EQ(fault["lines"], json::parse(R"([[["f7 b0", "ERROR: Can't Open Config File!"]]])"));
  EXPECT_EQ(Whole(log).api["calls"]["error"]["code"], 1);
}

TEST(WebEventLog, AReconnectingClientGetsWhatMakesItWholeAndNoIdOfAnotherRun) {
  EventLog log;
  Board board;
  ASSERT_TRUE(log.Offer(board.Next(), board.Fresh()));
  const std::uint64_t start = log.Since(0).last_id;
  // Element i is the state at id start + i, which holds because each step writes a new user name
  // and so makes exactly one event. The check on last confirms it.
  std::vector<Client> seen = {Whole(log)};  // as a client stood after each event
  for (int step = 0; step < 80; ++step) {
    ASSERT_TRUE(log.Offer(
        board.Next([&](auto& r) { NodeOn(r, step % 5, "USER" + std::to_string(step), "Up"); }),
        board.Fresh()));
    seen.push_back(Whole(log));
  }
  const std::uint64_t last = log.Since(0).last_id;
  ASSERT_EQ(last, start + 80);
  // kHeldChanges has to lie between 6 and 80 here: above 80 the id would fall before start and
  // index seen out of range, and at 5 or less the branch below would expect changes where a
  // snapshot is meant.
  for (std::uint64_t had : {last - 1, last - 5, last - EventLog::kHeldChanges, start}) {
    Client client = seen[had - start];
    EventLog::Catchup catchup =
        log.Since(log.ParseLastEventId(log.Run() + "-" + std::to_string(had)));
    ASSERT_TRUE(catchup.bytes) << had;
    EXPECT_EQ(catchup.last_id, last);
    const std::vector<Event> events = EventsOf(*catchup.bytes);
    // Changes while they are held and cheaper, else the snapshot.
    if (last - had <= 5) {
      EXPECT_EQ(events.size(), last - had);
      for (const Event& event : events) EXPECT_EQ(event.name, "change");
    } else {
      ASSERT_EQ(events.size(), 1u) << had;
      EXPECT_EQ(events[0].name, "snapshot");
    }
    EXPECT_EQ(events.back().id, log.Run() + "-" + std::to_string(last));
    // The client still holds its old state, so when a snapshot comes this also checks that it
    // replaces that state and does not merge into it.
    client.Apply(*catchup.bytes);
    EXPECT_EQ(client, Whole(log)) << "from " << had;
  }
  // Ids this run never gave: another run's (the server restarted), one ahead, garbage.
  EventLog other;
  ASSERT_NE(other.Run(), log.Run());
  // The refused forms also cover a missing number, a missing run, trailing characters and a number
  // too large for 64 bits. Each gives 0, which makes the client start from the whole snapshot.
  const std::string kForeign[] = {other.Run() + "-3",
                                  log.Run() + "-" + std::to_string(last + 1),
                                  log.Run() + "-",
                                  "3",
                                  log.Run() + "-3x",
                                  log.Run() + "-99999999999999999999999",
                                  "",
                                  log.Run()};
  for (const std::string& header : kForeign) EXPECT_EQ(log.ParseLastEventId(header), 0u) << header;
  // An id of this run that is not ahead of the last is accepted, so the zeros above are not simply
  // the answer to everything.
  EXPECT_EQ(log.ParseLastEventId(log.Run() + "-3"), 3u);
}

TEST(WebEventLog, AClientThatAppliesEveryChangeStaysEqualToTheWholeSnapshot) {
  // Random runs of writes, faults, recoveries and staleness.
  std::mt19937 random(2126);
  EventLog log;
  Board board;
  ASSERT_TRUE(log.Offer(board.Next(), board.Fresh()));
  Client client = Whole(log);
  std::uint64_t id = log.Since(0).last_id;
  for (int step = 0; step < 400; ++step) {
    const int kind = static_cast<int>(random() % 8);
    const int screen = static_cast<int>(random() % 3);
    const bool stale = random() % 6 == 0;
    // The returned snapshot is dropped and an equal one is made from board.now below. With 0
    // seconds added the reading's time stands still, so a stale offer is always 2 s old and
    // staleness makes an event only when it begins or ends.
    board.Next(
        [&](web::BoardReading& r) {
          switch (kind) {
            case 0:
            case 1:
              // The text is three characters, so it ends at column 71 at the latest and stays in
              // its row. It may land on a failed screen, where the new cells must appear once the
              // fault is reset.
              Write(r.screens[screen], static_cast<int>(random() % 70),
                    static_cast<int>(random() % 25), "ab" + std::to_string(random() % 9),
                    static_cast<std::uint8_t>(random()));
              break;
            case 2:
              NodeOn(r, static_cast<int>(random() % r.nodes.size()), "U", "S");
              break;
            case 3:
              r.faults[screen] = web::Fault{static_cast<int>(random() % 3), {"X"}};
              break;
            case 4:
              r.faults[screen].reset();
              break;
            case 5:
              r.periods[random() % 4].counters[random() % 6] += 1;
              break;
            case 6:
              // At least one node is kept, because case 2 takes a remainder by the number of
              // nodes. Removing the last one exercises the client's erasing of places past the
              // count.
              if (random() % 2 && r.nodes.size() > 1)
                r.nodes.pop_back();
              else
                r.nodes.push_back({static_cast<int>(r.nodes.size() + 1), "N", 1, "S"});
              break;
            default:
              r.calls.insert(r.calls.begin(), {{95, 1, 1}, {1, 1}, "C", ""});
          }
        },
        0);
    log.Offer(std::make_shared<const Snapshot>(board.now), {board.now.taken_at + 2, stale});
    EventLog::Catchup catchup = log.Since(id);
    if (catchup.bytes) client.Apply(*catchup.bytes);
    // Checked after quiet steps too: if the log changed its snapshot without giving an event, the
    // client would fall behind here. ASSERT stops at the first difference, as later steps would
    // only repeat it.
    ASSERT_EQ(client, Whole(log)) << "after step " << step;
    id = catchup.last_id;
  }
}

}  // namespace
