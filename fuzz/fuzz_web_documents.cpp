// orvane-web's documents made from arbitrary board text, its reading decoded from arbitrary
// bytes, a listen address parsed from them: every document is JSON that parses (or a page)
// with no raw control byte in it, and nothing decoded from bytes fails to survive its own
// encoding. The screens' cells are fuzz_web_screens': rendering three screens of them costs
// a hundred times what the rest does, and would leave the rest few runs. Pages and events are
// made here when the reading is a fault, which shows its lines in place of the cells.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/json_check.h"
#include "fuzz/web_snapshot_input.h"
#include "web/command_line.h"
#include "web/documents.h"
#include "web/reading_codec.h"

using fuzzing::Require;
using fuzzing::RequireNoControls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (std::optional<web::BoardReading> decoded =
          web::DecodeReading(std::span<const std::uint8_t>(data, size)))
    Require(web::DecodeReading(web::EncodeReading(*decoded)) == decoded);
  web::ParseListenAddress(std::string_view(reinterpret_cast<const char*>(data), size));

  web::Snapshot snapshot = fuzzing::SnapshotOf(data, size);
  const web::Freshness freshness{snapshot.taken_at + 5, true};
  std::vector<std::string> documents;
  documents.reserve(5);
  documents.push_back(web::StatisticsJson(snapshot, freshness));
  documents.push_back(web::CallsJson(snapshot, freshness));
  documents.push_back(web::NodesJson(snapshot, freshness));
  if (const web::Fault* fault = snapshot.reading.AnyFault()) {
    documents.push_back(web::ErrorJson(*fault));
    documents.push_back(web::ScreenEventJson(snapshot, freshness));
    snapshot.fresh = web::RenderFresh(snapshot);
    for (const std::string& page : snapshot.fresh.pages) RequireNoControls(page, true);
  } else {
    snapshot.fresh.metrics = web::BoardMetrics(snapshot);
  }
  for (const std::string& document : documents) {
    Require(fuzzing::IsJson(document));
    RequireNoControls(document, false);
  }
  RequireNoControls(web::MetricsText(snapshot, freshness, {}), true);
  return 0;
}
