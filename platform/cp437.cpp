#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {

namespace {

// The glyphs of the control codes and of 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr char32_t kLow[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// Indexed by code minus 0x7F, so the order of entries is the mapping. After the lone first entry,
// each row holds eight codes and starts at a multiple of eight: the row that opens with U+2591 is
// 0xB0 to 0xB7.
constexpr char32_t kHigh[129] = {
    U'\u2302',  // 0x7F
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0'};

// Stand-ins for 0x00-0x1F, then for 0x7F-0xFF.
constexpr std::string_view kLowStandIns = " oo*****#o#mfdd*><|!PS-|^v><L-^v";
// Same indexing as kHigh. Past the lone first character, each string covers sixteen codes, so the
// fifth one is 0xC0 to 0xCF and its fifth character, '-', belongs to 0xC4.
constexpr std::string_view kHighStandIns =
    "^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFTOd8fen"
    "=+><()/~o..vn2# ";
static_assert(kLowStandIns.size() == 32 && kHighStandIns.size() == 129);

// Box and shade characters by the line-drawing character that stands for them.
constexpr std::pair<char, std::string_view> kLineDrawing[] = {{'x', "\xB3\xBA"},
                                                              {'q', "\xC4\xCD"},
                                                              {'l', "\xDA\xC9\xD5\xD6"},
                                                              {'k', "\xBF\xBB\xB8\xB7"},
                                                              {'m', "\xC0\xC8\xD4\xD3"},
                                                              {'j', "\xD9\xBC\xBE\xBD"},
                                                              {'t', "\xC3\xCC\xC6\xC7"},
                                                              {'u', "\xB4\xB9\xB5\xB6"},
                                                              {'v', "\xC1\xCA\xCF\xD0"},
                                                              {'w', "\xC2\xCB\xD1\xD2"},
                                                              {'n', "\xC5\xCE\xD8\xD7"},
                                                              {'a', "\xB0\xB1\xB2"},
                                                              {'0', "\xDB"}};

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) {
  if (code < 0x20) return kLow[code];
  if (code < 0x7F) return code;
  return kHigh[code - 0x7F];
}

// ASCII is answered directly and everything else by binary search. U+0001 or U+007F gives none:
// the table holds the glyphs shown for those bytes, not the control characters themselves.
std::optional<std::uint8_t> UnicodeToCp437(char32_t character) {
  if (character >= 0x20 && character < 0x7F) return static_cast<std::uint8_t>(character);
  // Built and sorted once, on the first call; later calls only read it.
  static const auto reverse = [] {
    // 0x5F codes, 0x20 to 0x7E, are left out, which leaves 161 entries: 32 low ones and 129 high
    // ones. The loop below must fill exactly that many, since an unfilled entry would stay as a
    // false mapping for U+0000.
    std::array<std::pair<char32_t, std::uint8_t>, 256 - 0x5F> table{};
    std::size_t n = 0;
    for (int code = 0; code < 256; ++code)
      if (code < 0x20 || code >= 0x7F)
        table[n++] = {Cp437ToUnicode(static_cast<std::uint8_t>(code)),
                      static_cast<std::uint8_t>(code)};
    // Pairs sort by character first and then by code, the order the binary search relies on.
    std::sort(table.begin(), table.end());
    return table;
  }();
  // Code 0 is the smallest second member, so the search lands on the first entry for the
  // character, if there is one, and otherwise on the next larger character or the end.
  auto found = std::lower_bound(reverse.begin(), reverse.end(),
                                std::pair<char32_t, std::uint8_t>{character, 0});
  if (found == reverse.end() || found->first != character) return std::nullopt;
  // 0x00 shares the blank with 0x20, which the ASCII range above has already answered.
  return found->second;
}

char Cp437AsciiStandIn(std::uint8_t code) {
  if (code < 0x20) return kLowStandIns[code];
  if (code < 0x7F) return static_cast<char>(code);
  return kHighStandIns[code - 0x7F];
}

// No code stands in two rows, so the order of the rows does not affect the answer. Both 0xDA and
// its double form 0xC9 give 'l'; the half blocks 0xDC to 0xDF are in no row and give none.
std::optional<char> Cp437LineDrawing(std::uint8_t code) {
  for (const auto& [acs, codes] : kLineDrawing)
    if (codes.find(static_cast<char>(code)) != std::string_view::npos) return acs;
  return std::nullopt;
}

// The size of the character picks one to four bytes; the first byte carries the top bits and each
// later one six more. U+00E9 becomes C3 A9, and U+2588 becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  // Every glyph in the tables lies below U+10000 and so needs at most three bytes; this one
  // reservation covers the worst case.
  out.reserve(cp437.size() * 3);
  for (char byte : cp437) AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
  return out;
}

}  // namespace platform
