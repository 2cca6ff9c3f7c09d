// The server's event log fed by hand, for a stand-in server in the page's browser test and the
// benchmark: readings come in as the reading mode writes them, the streams' bytes go out as
// the log makes them. One command a line on standard input, each answered on standard output:
//
//   offer N        N bytes of an encoded reading follow; the next snapshot, read now.
//                  Answers "1" when it made an event, else "0".
//   stale SECONDS  the current snapshot offered as stale, SECONDS after its reading.
//                  Answers as offer.
//   since ID       what a stream that had every event up to ID sends next:
//                  "LAST_ID LENGTH", a line end, then LENGTH bytes.
//   parse HEADER   the id that a Last-Event-ID header names ("0" for none of this run's).
//   page SCREEN    the page of the current snapshot: "LENGTH", a line end, LENGTH bytes.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/documents.h"
#include "web/event_log.h"
#include "web/reading_codec.h"

namespace {

void Answer(const std::string& head, const std::string& bytes = {}, bool with_bytes = false) {
  std::cout << head << "\n";
  if (with_bytes) std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cout.flush();
}

}  // namespace

int main() {
  web::EventLog log;
  web::SnapshotPointer current;
  std::uint64_t sequence = 0;
  std::string command;
  while (std::cin >> command) {
    if (command == "offer") {
      std::size_t size = 0;
      std::cin >> size;
      std::cin.ignore(1);
      std::vector<std::uint8_t> bytes(size);
      std::cin.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
      std::optional<web::BoardReading> reading = web::DecodeReading(bytes);
      if (!reading) {
        std::fprintf(stderr, "web_event_feed: not a reading\n");
        return 1;
      }
      auto snapshot = std::make_shared<web::Snapshot>();
      snapshot->reading = std::move(*reading);
      snapshot->sequence = ++sequence;
      snapshot->taken_at = std::time(nullptr);
      current = snapshot;
      Answer(log.Offer(current, {snapshot->taken_at, false}) ? "1" : "0");
    } else if (command == "stale") {
      std::int64_t seconds = 0;
      std::cin >> seconds;
      Answer(current && log.Offer(current, {current->taken_at + seconds, true}) ? "1" : "0");
    } else if (command == "since") {
      std::uint64_t id = 0;
      std::cin >> id;
      web::EventLog::Catchup catchup = log.Since(id);
      const std::string bytes = catchup.bytes ? *catchup.bytes : std::string();
      Answer(std::to_string(catchup.last_id) + " " + std::to_string(bytes.size()), bytes, true);
    } else if (command == "parse") {
      std::string header;
      std::cin >> header;
      Answer(std::to_string(log.ParseLastEventId(header)));
    } else if (command == "page") {
      std::string name;
      std::cin >> name;
      std::optional<web::ScreenId> screen = web::ScreenNamed(name);
      const std::string page =
          current && screen ? web::PageHtml(*current, *screen, {current->taken_at, false}) : "";
      Answer(std::to_string(page.size()), page, true);
    } else {
      std::fprintf(stderr, "web_event_feed: unknown command %s\n", command.c_str());
      return 64;
    }
  }
  return 0;
}
