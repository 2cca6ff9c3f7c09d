/*
 * Turns code page 437 bytes into text in the locale's encoding, and separately pushes finished
 * bytes out to a descriptor. ScreenText takes its height from RowsInUse, trims each row and hands
 * it to AppendLineModeText, which LineModeText also uses. The caller says whether the locale is
 * UTF-8: then a table of glyphs serves, otherwise each character goes through wcrtomb.
 */
#include "platform/posix/plain_text.h"

#include <errno.h>
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"

namespace platform::posix {

namespace {

// 0x00 and 0xFF show as blanks on the PC screen.
bool IsBlank(std::uint8_t code) { return code == ' ' || code == 0x00 || code == 0xFF; }

// The UTF-8 of each code page 437 byte, worked out once: text output is a screenful of these.
const std::array<std::string, 256>& Utf8Glyphs() {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> table;
    for (int code = 0; code < 256; ++code)
      AppendUtf8(table[code], Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    return table;
  }();
  return glyphs;
}

void AppendLineModeText(std::string& text, std::string_view cp437, bool utf8_locale) {
  if (utf8_locale) {
    const std::array<std::string, 256>& glyphs = Utf8Glyphs();
    // The cast matters where char is signed: byte 0xC4 would index the table at -60 instead of
    // 196.
    for (char byte : cp437) text += glyphs[static_cast<std::uint8_t>(byte)];
    return;
  }
  for (char byte : cp437) {
    auto code = static_cast<std::uint8_t>(byte);
    if (IsPrintableAscii(code)) {
      text += byte;
      continue;
    }
    std::string encoded = EncodeForLocale(Cp437ToUnicode(code));
    text += encoded.empty() ? std::string(1, Cp437AsciiStandIn(code)) : encoded;
  }
}

}  // namespace

std::string EncodeForLocale(char32_t character) {
  char bytes[MB_LEN_MAX];
  // A fresh state for each character, so that none depends on the one encoded before it.
  std::mbstate_t state{};
  std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(character), &state);
  if (length == static_cast<std::size_t>(-1)) return {};
  return std::string(bytes, length);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of zero bytes ends here too, as retrying it could loop forever.
      return false;
    }
  }
  return true;
}

// Answers for the locale in force, so setlocale must have run before; until then it is the "C"
// locale.
bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::string LineModeText(std::string_view cp437, bool utf8_locale) {
  std::string text;
  AppendLineModeText(text, cp437, utf8_locale);
  return text;
}

int RowsInUse(const Console& console) {
  // Searched from the bottom, so the first visible cell settles the answer. A blank with attribute
  // 0x17 counts (0x17 & 0x70 is 0x10), one with 0x07 does not.
  for (int row = Console::kRows; row >= 1; --row)
    for (int column = 1; column <= Console::kColumns; ++column) {
      const Cell& cell = console.At(column, row);
      if (!IsBlank(cell.character) || (cell.attribute & 0x70) != 0) return row;
    }
  return 0;
}

std::string ScreenText(const Console& console, bool utf8_locale) {
  std::string text;
  const int rows = RowsInUse(console);
  text.reserve(static_cast<std::size_t>(rows) * (Console::kColumns * 3 + 1));
  for (int row = 1; row <= rows; ++row) {
    char line[Console::kColumns];
    int end = 0;
    for (int column = 1; column <= Console::kColumns; ++column) {
      line[column - 1] = static_cast<char>(console.At(column, row).character);
      // Ends as the column of the last visible character, so inner blanks stay; a row with only a
      // coloured background leaves 0 and becomes an empty line.
      if (!IsBlank(console.At(column, row).character)) end = column;
    }
    AppendLineModeText(text, std::string_view(line, static_cast<std::size_t>(end)), utf8_locale);
    text += '\n';
  }
  return text;
}

}  // namespace platform::posix
