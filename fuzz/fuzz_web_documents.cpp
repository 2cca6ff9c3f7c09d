// orvane-web's documents made from arbitrary board text and cells, its reading decoded from
// arbitrary bytes, a listen address parsed from them: every document is JSON that parses (or
// a page) with no raw control byte in it, and nothing decoded from bytes fails to survive its
// own encoding.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "web/command_line.h"
#include "web/documents.h"
#include "web/reading_codec.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Text(const std::uint8_t*& data, std::size_t& size, std::size_t most) {
  std::vector<std::uint8_t> piece = fuzzing::TakePiece(data, size, most);
  return std::string(piece.begin(), piece.end());
}

// Control bytes never leave the server raw; a line end only between the page's rows.
void RequireNoControls(const std::string& text, bool line_ends) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    Require(!(byte < 0x20 || byte == 0x7f) || (line_ends && c == '\n'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (std::optional<web::BoardReading> decoded =
          web::DecodeReading(std::vector<std::uint8_t>(data, data + size)))
    Require(web::DecodeReading(web::EncodeReading(*decoded)) == decoded);
  web::ParseListenAddress(std::string(reinterpret_cast<const char*>(data), size));

  web::Snapshot snapshot;
  snapshot.taken_at = size > 0 ? static_cast<std::int64_t>(data[0]) * 100000000 : 0;
  for (int n = 1; n <= 3 && size > 0; ++n) {
    web::Node node{n, std::nullopt, data[0], std::nullopt};
    std::string user = Text(data, size, 40);
    if (!user.empty()) node.user = user, node.status = Text(data, size, 40);
    snapshot.reading.nodes.push_back(node);
  }
  for (int call = 0; call < 3 && size >= 5; ++call) {
    web::Call entry{{data[0], data[1], data[2]}, {data[3], data[4]}, "", ""};
    data += 5, size -= 5;
    entry.name = Text(data, size, 60);
    entry.info = Text(data, size, 200);
    snapshot.reading.calls.push_back(entry);
  }
  for (web::ScreenCells& cells : snapshot.reading.screens)
    for (platform::Cell& cell : cells) {
      if (size < 2) break;
      cell = {data[0], data[1]};
      data += 2, size -= 2;
    }
  if (size > 1 && data[0] & 1) {
    ++data, --size;
    snapshot.reading.faults[data[0] % web::kScreenCount] =
        web::Fault{data[0], {Text(data, size, 100), Text(data, size, 100)}};
  }
  snapshot.fresh = web::RenderFresh(snapshot);
  const web::Freshness freshness{snapshot.taken_at + 5, true};
  for (const std::string& document :
       {web::StatisticsJson(snapshot, freshness), web::CallsJson(snapshot, freshness),
        web::NodesJson(snapshot, freshness), web::ScreenEventJson(snapshot, freshness)}) {
    Require(nlohmann::json::accept(document));
    RequireNoControls(document, false);
  }
  for (const std::string& page : snapshot.fresh.pages) RequireNoControls(page, true);
  RequireNoControls(web::MetricsText(snapshot, freshness, {}), true);
  return 0;
}
