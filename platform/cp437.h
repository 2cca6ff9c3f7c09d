// Code page 437 as a terminal shows it: every byte of the PC text screen has a glyph, the
// control codes included, so no byte of the screen is ever sent to a terminal as a control code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Unicode character for a code page 437 byte. 0x00 shows as a blank, 0xFF as a no-break
// space, as on the PC screen.
char32_t Cp437ToUnicode(std::uint8_t code);
// The byte whose glyph is this character; none for characters outside the code page.
std::optional<std::uint8_t> UnicodeToCp437(char32_t character);

// Plain printable ASCII for a byte, for terminals that cannot show the glyph: a letter without
// its accent, '+', '-', '|' and '=' for box characters, '#' for blocks, '*' for symbols.
char Cp437AsciiStandIn(std::uint8_t code);

// The VT100 line-drawing character (as a terminal description names it: 'l' upper-left corner,
// 'q' horizontal line, 'a' checkerboard, '0' block ...) closest to a box or shade character;
// none for other bytes. Double lines become single ones.
std::optional<char> Cp437LineDrawing(std::uint8_t code);

// Appends the UTF-8 form of a character.
void AppendUtf8(std::string& out, char32_t character);
// The UTF-8 form of code page 437 text.
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace platform
