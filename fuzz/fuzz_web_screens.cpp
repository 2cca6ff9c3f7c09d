// orvane-web's screens from arbitrary cells and board text: each page, and the event that
// carries all three screens, is a page or JSON that parses with no raw control byte in it.
// One of the four is made per run, chosen by the input: each is a whole screen or three.
#include <cstdint>
#include <string>

#include "fuzz/json_check.h"
#include "fuzz/web_snapshot_input.h"
#include "web/documents.h"

using fuzzing::Require;
using fuzzing::RequireNoControls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int document = data[0] % (web::kScreenCount + 1);
  ++data, --size;
  web::Snapshot snapshot = fuzzing::SnapshotOf(data, size);
  for (web::ScreenCells& cells : snapshot.reading.screens)
    for (platform::Cell& cell : cells) {
      if (size < 2) break;
      cell = {data[0], data[1]};
      data += 2, size -= 2;
    }
  const web::Freshness freshness{snapshot.taken_at + 5, true};
  if (document < web::kScreenCount) {
    RequireNoControls(web::PageHtml(snapshot, static_cast<web::ScreenId>(document), freshness),
                      true);
  } else {
    const std::string event = web::ScreenEventJson(snapshot, freshness);
    Require(fuzzing::IsJson(event));
    RequireNoControls(event, false);
  }
  return 0;
}
