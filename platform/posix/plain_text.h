// Console text as plain characters for a terminal's line output, a file or a pipe: code page
// 437 glyphs in the locale's encoding, never a control code.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform::posix {

// Writes every byte, retrying after a signal; false when the other end took no more (it has
// gone, the disk is full, the descriptor is closed).
bool WriteAll(int fd, std::string_view bytes);

bool LocaleIsUtf8();
// The character in the locale's own encoding, or empty when the locale has none for it.
std::string EncodeForLocale(char32_t character);
inline bool IsPrintableAscii(unsigned char code) { return code >= 0x20 && code < 0x7F; }

// UTF-8 in a UTF-8 locale; elsewhere what the locale can encode, and ASCII stand-ins for the
// rest. Never a control code.
std::string LineModeText(std::string_view cp437, bool utf8_locale);

// The rows, counted from the top, that hold anything visible (a character other than a blank,
// or a background other than black): the shell prompt goes below them.
int RowsInUse(const Console& console);

// The screen as lines of text: the rows up to the last in use, each without its trailing
// blanks and with a line end.
std::string ScreenText(const Console& console, bool utf8_locale);

}  // namespace platform::posix
