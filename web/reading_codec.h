// A board reading as bytes, for its way from the reading process to the server: CBOR through
// the JSON library. Decoding takes nothing on trust: bytes that are not a whole reading give
// none.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "web/snapshot.h"

namespace web {

std::vector<std::uint8_t> EncodeReading(const BoardReading& reading);
std::optional<BoardReading> DecodeReading(const std::vector<std::uint8_t>& bytes);

}  // namespace web
