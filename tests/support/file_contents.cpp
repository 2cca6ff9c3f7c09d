/*
 * Moves whole files between disk and memory, in binary mode so that no line end is translated.
 */
#include "tests/support/file_contents.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open gives the end iterator at once, so the result is empty.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed through the write, so it is reported here too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testing_support
