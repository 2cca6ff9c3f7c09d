// Whatever a terminal (or a line noise, or a paste) sends, decoded into PC keys, checked by
// properties that do not restate the decoder:
// - where the decoder is between keys, the input can be cut: the keys of both parts, each
//   decoded on its own, are the keys of the whole;
// - without an ESC, every character is its own key or none, as KeyForCharacter says;
// - every key is one a PC keyboard gives: a plain code is never 0 (that would read as the lead
//   byte of an extended key), an extended code is a scan code the keyboard has;
// - a pause always brings the decoder back: an arrow key sent after one is that key alone;
// - bytes as the terminal sends them (UTF-8 here): a stray byte (one that is no character, or
//   a character's start cut short) put in between two keys is one key at most, and the keys
//   on both sides of it are what they are without it.
#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/terminal_keys.h"

namespace {

using platform::posix::KeyDecoder;
using platform::posix::PcKey;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The scan codes a PC keyboard gives as extended keys (0 and then the code): Ctrl-@, the Alt
// letters and punctuation, Alt-Backspace, Shift-Tab, Alt-Enter, the function keys in their four
// shifts, the cursor and editing keys in theirs, the Alt digits, F11 and F12.
bool IsPcScanCode(std::uint8_t scan) {
  if (scan == 3 || scan == 14 || scan == 15) return true;
  if (scan >= 16 && scan <= 28) return true;                              // Alt Q...], Alt-Enter
  if (scan >= 30 && scan <= 41) return true;                              // Alt A...`
  if (scan >= 43 && scan <= 53) return true;                              // Alt \...
  if (scan >= 59 && scan <= 68) return true;                              // F1-F10
  if (scan >= 71 && scan <= 83 && scan != 74 && scan != 78) return true;  // cursor pad
  if (scan >= 84 && scan <= 113) return true;                             // shifted F1-F10
  if (scan >= 115 && scan <= 165) return true;  // Ctrl cursor, Alt digits, F11/F12, Alt cursor
  return false;
}

void RequirePcKeys(const std::vector<PcKey>& keys) {
  for (const PcKey& key : keys) Require(key.extended ? IsPcScanCode(key.code) : key.code != 0);
}

// A point where a decoder is between keys: the characters before it, and the keys they gave.
struct BetweenKeys {
  std::size_t characters = 0, keys = 0;
};

// A stray byte after the bytes up to `cut` (the byte decoder between keys there, having given
// `keys_before` of the keys of the whole): the keys on each side are kept, with at most one for
// the stray between them.
void RequireStrayKeepsTheKeysAround(std::string_view bytes, const std::vector<PcKey>& keys,
                                    std::size_t cut, std::size_t keys_before, unsigned char stray,
                                    char after) {
  using platform::posix::DecodeBytes;
  const std::string tail = std::string(1, after) + std::string(bytes.substr(cut));
  const std::vector<PcKey> behind = DecodeBytes(tail);
  const std::vector<PcKey> whole =
      DecodeBytes(std::string(bytes.substr(0, cut)) + static_cast<char>(stray) + tail);
  RequirePcKeys(whole);
  Require(whole.size() >= keys_before + behind.size());
  Require(whole.size() <= keys_before + behind.size() + 1);
  Require(std::equal(keys.begin(), keys.begin() + keys_before, whole.begin()));
  Require(std::equal(behind.rbegin(), behind.rend(), whole.rbegin()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Characters as curses hands them over: mostly bytes, now and then a wide character. The
  // lists below have room for about an entry a character from the start: grown an entry at a
  // time, their copies took a tenth of a run.
  std::u32string input;
  input.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xF8 && i + 3 < size) {
      input += static_cast<char32_t>((data[i + 1] | (data[i + 2] << 8) | (data[i + 3] << 16)) %
                                     0x110000);
      i += 3;
    } else {
      input += static_cast<char32_t>(data[i]);
    }
  }
  // One decoder takes the whole input: its keys, the points where it is between keys (in no
  // sequence), and after the pause at the end an arrow key that must be that key alone.
  KeyDecoder decoder;
  std::vector<PcKey> whole;
  std::vector<BetweenKeys> between_keys;
  whole.reserve(input.size());
  between_keys.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    decoder.Feed(input[i], whole);
    if (!decoder.InSequence()) between_keys.push_back({i + 1, whole.size()});
  }
  decoder.Flush(whole);
  RequirePcKeys(whole);
  Require(!decoder.InSequence());
  std::vector<PcKey> arrow;
  for (char32_t c : std::u32string(U"\x1b[A")) decoder.Feed(c, arrow);
  decoder.Flush(arrow);
  Require(arrow == std::vector<PcKey>{PcKey{true, 72}});

  // Cut at a few of the points between keys, chosen by the input itself: four, each a decoding
  // again, so that the runs are many rather than the cuts of each. The part after a cut,
  // decoded afresh, must give the rest of the keys. (What a decoder of its own makes of the part
  // before it is the keys the whole gave up to there: the same characters fed from the same
  // start, and a flush between keys adds none; decoding it again would only repeat them.)
  for (std::size_t n = 0; n < between_keys.size() && n < 4; ++n) {
    const BetweenKeys cut = between_keys[(n * 7919 + size) % between_keys.size()];
    const std::vector<PcKey> rest =
        platform::posix::DecodeKeys(std::u32string_view(input).substr(cut.characters));
    Require(std::equal(rest.begin(), rest.end(), whole.begin() + cut.keys, whole.end()));
  }

  // Without an ESC, characters are keys one for one.
  if (input.find(platform::posix::kEscape) == std::u32string::npos) {
    std::vector<PcKey> expected;
    for (char32_t c : input)
      if (std::optional<PcKey> key = platform::posix::KeyForCharacter(c)) expected.push_back(*key);
    Require(whole == expected);
  }

  // The same data as bytes from the terminal, and a stray byte put in where the decoder is
  // between keys, followed by a plain ASCII byte (which cuts short a character it began).
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  KeyDecoder byte_decoder;
  std::vector<PcKey> from_bytes;
  std::vector<BetweenKeys> between_bytes{{}};
  from_bytes.reserve(size);
  between_bytes.reserve(size + 1);
  for (std::size_t i = 0; i < size; ++i) {
    byte_decoder.FeedByte(data[i], from_bytes);
    if (!byte_decoder.InSequence()) between_bytes.push_back({i + 1, from_bytes.size()});
  }
  byte_decoder.Flush(from_bytes);
  RequirePcKeys(from_bytes);
  if (size >= 2) {
    const BetweenKeys cut = between_bytes[(data[0] * 31 + size) % between_bytes.size()];
    RequireStrayKeepsTheKeysAround(bytes, from_bytes, cut.characters, cut.keys,
                                   static_cast<unsigned char>(data[0] | 0x80),
                                   static_cast<char>(data[1] & 0x7F));
  }

  // A code curses might report for a key.
  if (size >= 2) {
    if (std::optional<PcKey> key = platform::posix::KeyForCursesCode(data[0] | (data[1] << 8)))
      RequirePcKeys({*key});
  }

  // A key curses decoded, with the start of the input as the string bound to its code.
  if (size >= 2) {
    const std::vector<std::string> sequences{std::string(bytes.substr(2, 8))};
    if (std::optional<PcKey> key = platform::posix::KeyForCursesKey(data[0] | (data[1] << 8),
                                                                    bytes.substr(2, 8), sequences))
      RequirePcKeys({*key});
  }

  // A name curses might report for a key it knows.
  std::string name(reinterpret_cast<const char*>(data), size < 32 ? size : 32);
  if (std::optional<PcKey> key = platform::posix::KeyForCursesName(name)) RequirePcKeys({*key});
  return 0;
}
