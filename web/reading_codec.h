// A board reading as bytes, for its way from the reader to the server: the three screens'
// cells as they are (character and attribute, screen after screen), then the rest as CBOR,
// written and read in place: just the kinds of item a reading is made of. Decoding
// takes nothing on trust: bytes that are not a whole reading give none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "web/snapshot.h"

namespace web {

// The cells' bytes that come first.
inline constexpr std::size_t kReadingCellBytes =
    kScreenCount * platform::Console::kColumns * platform::Console::kRows * 2;

std::vector<std::uint8_t> EncodeReading(const BoardReading& reading);
// The same bytes put after what `bytes` holds (a length before them, say).
void AppendReading(const BoardReading& reading, std::vector<std::uint8_t>& bytes);
std::optional<BoardReading> DecodeReading(std::span<const std::uint8_t> bytes);
inline std::optional<BoardReading> DecodeReading(const std::vector<std::uint8_t>& bytes) {
  return DecodeReading(std::span<const std::uint8_t>(bytes));
}

}  // namespace web
