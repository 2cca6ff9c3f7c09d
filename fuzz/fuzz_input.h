// Cutting one fuzz input into the contents of several files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzzing {

// The next piece of the input: two bytes of length (taken modulo most + 1), then that many
// bytes, or as many as are left. The piece stays in the input.
inline std::span<const std::uint8_t> TakeSpan(const std::uint8_t*& data, std::size_t& size,
                                              std::size_t most) {
  if (size < 2) return {};
  std::size_t length = (data[0] | (data[1] << 8)) % (most + 1);
  data += 2, size -= 2;
  length = length < size ? length : size;
  const std::span<const std::uint8_t> piece(data, length);
  data += length, size -= length;
  return piece;
}

// The next piece as a file's contents.
inline std::vector<std::uint8_t> TakePiece(const std::uint8_t*& data, std::size_t& size,
                                           std::size_t most) {
  const std::span<const std::uint8_t> piece = TakeSpan(data, size, most);
  return std::vector<std::uint8_t>(piece.begin(), piece.end());
}

}  // namespace fuzzing
