#include "platform/posix/plain_text.h"

#include <errno.h>
#include <langinfo.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"

namespace platform::posix {

namespace {

// 0x00 and 0xFF show as blanks on the PC screen.
bool IsBlank(std::uint8_t code) { return code == ' ' || code == 0x00 || code == 0xFF; }

}  // namespace

std::string EncodeForLocale(char32_t character) {
  char bytes[MB_LEN_MAX];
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
      return false;
    }
  }
  return true;
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::string LineModeText(std::string_view cp437, bool utf8_locale) {
  if (utf8_locale) return Cp437ToUtf8(cp437);
  std::string text;
  for (char byte : cp437) {
    auto code = static_cast<std::uint8_t>(byte);
    if (IsPrintableAscii(code)) {
      text += byte;
      continue;
    }
    std::string encoded = EncodeForLocale(Cp437ToUnicode(code));
    text += encoded.empty() ? std::string(1, Cp437AsciiStandIn(code)) : encoded;
  }
  return text;
}

int RowsInUse(const Console& console) {
  for (int row = Console::kRows; row >= 1; --row)
    for (int column = 1; column <= Console::kColumns; ++column) {
      const Cell& cell = console.At(column, row);
      if (!IsBlank(cell.character) || (cell.attribute & 0x70) != 0) return row;
    }
  return 0;
}

std::string ScreenText(const Console& console, bool utf8_locale) {
  std::string text;
  for (int row = 1, rows = RowsInUse(console); row <= rows; ++row) {
    std::string line = console.RowText(row);
    std::size_t end = line.size();
    while (end > 0 && IsBlank(static_cast<std::uint8_t>(line[end - 1]))) --end;
    line.resize(end);
    text += LineModeText(line, utf8_locale) + "\n";
  }
  return text;
}

}  // namespace platform::posix
