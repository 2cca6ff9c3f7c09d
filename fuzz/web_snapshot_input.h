// orvane-web's snapshot made from one fuzz input, for the targets of its documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "web/snapshot.h"

namespace fuzzing {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline std::string Text(const std::uint8_t*& data, std::size_t& size, std::size_t most) {
  std::vector<std::uint8_t> piece = TakePiece(data, size, most);
  return std::string(piece.begin(), piece.end());
}

// Control bytes never leave the server raw; a line end only between the page's rows. A check
// of every byte of pages tens of kilobytes long: its comparisons, traced for the fuzzer, took
// a good part of each run, and what it reaches follows from the documents it is given.
[[gnu::noinline]] __attribute__((no_sanitize("coverage"))) inline void RequireNoControls(
    const std::string& text, bool line_ends) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    Require(!(byte < 0x20 || byte == 0x7f) || (line_ends && c == '\n'));
  }
}

// The board's records from the input: three nodes and three calls of arbitrary text, and a
// fault (arbitrary lines) of one screen or of all when the input asks for one.
inline web::Snapshot SnapshotOf(const std::uint8_t*& data, std::size_t& size) {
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
  if (size > 1 && data[0] & 1) {
    ++data, --size;
    // One screen's fault, or (on every fourth value) the start-up's, which is every screen's.
    const std::uint8_t which = data[0];
    web::Fault fault{which, {Text(data, size, 100), Text(data, size, 100)}};
    if (which % 4 == 3)
      snapshot.reading.faults.fill(fault);
    else
      snapshot.reading.faults[which % web::kScreenCount] = std::move(fault);
  }
  return snapshot;
}

}  // namespace fuzzing
