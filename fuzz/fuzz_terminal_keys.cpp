// Whatever a terminal (or a line noise, or a paste) sends, decoded into PC keys: no crash, the
// same keys whether the input came in one piece or a character at a time, and every key one
// the keyboard can give (an extended key has a scan code; Ctrl-C stays a key of its own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/terminal_keys.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::posix::KeyDecoder;
  using platform::posix::PcKey;
  // Characters as curses hands them over: mostly bytes, now and then a wide character.
  std::u32string input;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xF8 && i + 3 < size) {
      input += static_cast<char32_t>((data[i + 1] | (data[i + 2] << 8) | (data[i + 3] << 16)) %
                                     0x110000);
      i += 3;
    } else {
      input += static_cast<char32_t>(data[i]);
    }
  }
  const std::vector<PcKey> whole = platform::posix::DecodeKeys(input);
  KeyDecoder decoder;
  std::vector<PcKey> one_by_one;
  for (char32_t character : input) decoder.Feed(character, one_by_one);
  decoder.Flush(one_by_one);
  Require(one_by_one == whole);
  Require(!decoder.InSequence());
  for (const PcKey& key : whole) Require(!key.extended || key.code != 0);

  // A name curses might report for a key it knows.
  std::string name(reinterpret_cast<const char*>(data), size < 32 ? size : 32);
  (void)platform::posix::KeyForCursesName(name);
  return 0;
}
