// orvane-web's snapshot made from one fuzz input, for the targets of its documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "web/snapshot.h"

namespace fuzzing {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline std::string Text(const std::uint8_t*& data, std::size_t& size, std::size_t most) {
  const std::span<const std::uint8_t> piece = TakeSpan(data, size, most);
  return std::string(piece.begin(), piece.end());
}

inline void RequireNoControl(unsigned char byte, bool line_ends) {
  Require(!(byte < 0x20 || byte == 0x7f) || (line_ends && byte == '\n'));
}

// Control bytes never leave the server raw; a line end only between the page's rows. A check
// of every byte of pages tens of kilobytes long: its comparisons, traced for the fuzzer, took
// a good part of each run, and what it reaches follows from the documents it is given. Eight
// bytes are looked at together, and only a word that may hold a control byte (one below 0x20
// or equal to 0x7f, found with no false negative) is looked at byte by byte.
[[gnu::noinline]] __attribute__((no_sanitize("coverage"))) inline void RequireNoControls(
    const std::string& text, bool line_ends) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  const auto any_below = [&](std::uint64_t word, std::uint64_t bound) {
    return ((word - kOnes * bound) & ~word & kHighs) != 0;
  };
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (any_below(word, 0x20) || any_below(word ^ (kOnes * 0x7f), 1))
      for (std::size_t byte = at; byte < at + 8; ++byte)
        RequireNoControl(static_cast<unsigned char>(text[byte]), line_ends);
  }
  for (; at < text.size(); ++at) RequireNoControl(static_cast<unsigned char>(text[at]), line_ends);
}

// The board's records from the input: three nodes and three calls of arbitrary text, and a
// fault (arbitrary lines) of one screen or of all when the input asks for one.
inline web::Snapshot SnapshotOf(const std::uint8_t*& data, std::size_t& size) {
  web::Snapshot snapshot;
  snapshot.taken_at = size > 0 ? static_cast<std::int64_t>(data[0]) * 100000000 : 0;
  for (int n = 1; n <= 3 && size > 0; ++n) {
    web::Node node{n, std::nullopt, data[0], std::nullopt};
    std::string user = Text(data, size, 40);
    if (!user.empty()) node.user = std::move(user), node.status = Text(data, size, 40);
    snapshot.reading.nodes.push_back(std::move(node));
  }
  for (int call = 0; call < 3 && size >= 5; ++call) {
    web::Call entry{{data[0], data[1], data[2]}, {data[3], data[4]}, "", ""};
    data += 5, size -= 5;
    entry.name = Text(data, size, 60);
    entry.info = Text(data, size, 200);
    snapshot.reading.calls.push_back(std::move(entry));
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
