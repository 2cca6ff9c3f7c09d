/*
 * Looks up one ini value at a time, reading the file again from its top for each key, so no lookup
 * depends on where an earlier one stopped. ReadIniValue has an IniScanner hand it lines, first up
 * to the section's header and then up to the key. ReadNumber and ReadPath store what it finds and
 * leave the field alone otherwise, so the defaults must be in place before ReadDisplaySettings or
 * ReadPathSettings runs.
 */
#include "viewer/settings_file.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/file_object.h"
#include "platform/program.h"
#include "viewer/screen_frame.h"
#include "viewer/viewer_settings.h"

namespace viewer {

using platform::CountedString;

namespace {

class IniScanner {
 public:
  explicit IniScanner(const CountedString& file) : path_(file.str()) {
    reader_.Assign(path_);
    platform::CheckIo(reader_.Open(), "open", path_);
  }
  // Closes the file when a failed read ends the program in the middle of a lookup.
  ~IniScanner() {
    if (open_) reader_.Close();
  }

  // The next line that is neither empty nor a comment, upper-cased; at the end of the file the
  // last line read, whatever it is.
  std::string NextLine() {
    std::string line;
    Read(line);
    while ((line.empty() || line[0] == ';') && !AtEnd()) Read(line);
    return UpperCase(CountedString(line)).str();
  }
  bool AtEnd() { return reader_.Eof(); }
  void Close() {
    // Cleared before the call, so that a close that fails is not tried again by the destructor.
    open_ = false;
    platform::CheckIo(reader_.Close(), "close", path_);
  }

 private:
  void Read(std::string& line) { platform::CheckIo(reader_.ReadLine(line), "read", path_); }

  std::string path_;
  platform::TextReader reader_;
  bool open_ = true;
};

// Name and value of a key line; a line without "=" has no name and never matches.
struct KeyLine {
  bool has_equals = false;
  std::string name, value;
  // "A=B=C" gives the name A and the value B=C. Blanks stay, so "TEXT =7" has the name "TEXT " and
  // does not match TEXT.
  explicit KeyLine(const std::string& line) {
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    has_equals = true;
    name = line.substr(0, equals);
    value = line.substr(equals + 1);
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Keeps a number from wrapping in a narrow field: for 8 bits 300 becomes 255, where a plain cast
// would give 44, and -5 becomes 0.
template <typename Field>
Field Clamped(std::int32_t number) {
  return static_cast<Field>(std::clamp<std::int32_t>(number, std::numeric_limits<Field>::min(),
                                                     std::numeric_limits<Field>::max()));
}

// A value that is no number still counts as found, so "Text=red" sets the field to 0 and does not
// keep its default.
template <typename Field>
void ReadNumber(const CountedString& file, const char* section, const char* key, Field& field) {
  CountedString value;
  if (ReadIniValue(file, section, key, value)) field = Clamped<Field>(ConvertNumber(value));
}

void ReadPath(const CountedString& file, const char* key, CountedString& field) {
  CountedString value;
  if (ReadIniValue(file, "Files", key, value)) field = value;
}

}  // namespace

bool ReadIniValue(const CountedString& file, const CountedString& section, const CountedString& key,
                  CountedString& value) {
  // Asked first, since the scanner's failed open would end the program, and the settings file is
  // optional.
  if (!FileExists(file)) return false;
  const std::string header = "[" + UpperCase(section).str() + "]";
  const std::string wanted = UpperCase(key).str();
  IniScanner scanner(file);

  std::string line;
  do {
    line = scanner.NextLine();
  } while (line != header && !scanner.AtEnd());
  // The end of the file alone does not mean failure: the header may be its last line, so the line
  // itself decides.
  if (line != header) {
    scanner.Close();
    return false;
  }

  for (;;) {
    line = scanner.NextLine();
    KeyLine key_line(line);
    // Tested before the end of the file, so that a key on the last line is still found.
    if (key_line.has_equals && key_line.name == wanted) {
      scanner.Close();
      value = CountedString(key_line.value);
      return true;
    }
    // The next section's header ends this one.
    if ((!line.empty() && line[0] == '[') || scanner.AtEnd()) break;
  }
  scanner.Close();
  return false;
}

std::int32_t ConvertNumber(const CountedString& text) {
  std::string_view rest = text.view();
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  bool hex = !rest.empty() && rest.front() == '$';
  if (hex) rest.remove_prefix(1);
  if (rest.empty()) return 0;

  // The magnitude is gathered in 64 bits and checked on every digit, so no value can wrap.
  std::int64_t magnitude = 0;
  for (char c : rest) {
    int digit = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // One wrong character voids the whole number: "12x" and "12 " give 0, not 12.
    if (digit < 0) return 0;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    if (hex && magnitude > 0xFFFFFFFFLL) return 0;
    // 2147483648 passes here because with a minus sign it is the lowest 32-bit value; without one,
    // the last return turns it into 0.
    if (!hex && magnitude > 0x80000000LL) return 0;
  }
  if (hex) {
    // Hex gives the 32-bit pattern: $FFFFFFFF is -1.
    auto pattern = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation wraps by rule: -$1 gives the pattern FFFFFFFF, which is -1.
    if (negative) pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return magnitude > std::numeric_limits<std::int32_t>::max()
             ? 0
             : static_cast<std::int32_t>(magnitude);
}

void ReadDisplaySettings(const CountedString& file) {
  ViewerSettings& settings = Settings();
  ReadNumber(file, "Colors", "Background", settings.Background);
  ReadNumber(file, "Colors", "Lines", settings.Lines);
  ReadNumber(file, "Colors", "Text", settings.Text);
  ReadNumber(file, "General", "Refresh", settings.Refresh);
}

void ReadPathSettings(const CountedString& file) {
  ViewerSettings& settings = Settings();
  ReadPath(file, "StatFile", settings.StatFile);
  ReadPath(file, "NodeFile", settings.NodeFile);
  ReadPath(file, "CallFile", settings.CallFile);
}

}  // namespace viewer
