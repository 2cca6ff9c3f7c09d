// What the tools' command lines share: a directory as the one plain argument, `--help`, an
// option's value and the numbers it may hold, and a wrong command line ending with the reason
// and the usage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

class CommandLine {
 public:
  CommandLine(const char* program, const char* usage) : program_(program), usage_(usage) {}

  // Prints "PROGRAM: MESSAGE" and the usage on standard error; the exit code for it.
  int Fail(const std::string& message) const;

  // An argument that no option of the program took: `--help` prints the usage, an unknown
  // option or a second directory fails, the first plain argument becomes `directory`. The exit
  // code when the program ends here, none when it goes on.
  std::optional<int> Other(std::string_view arg, std::string& directory) const;

  // The value that follows the option at `argv[index]`; `index` moves on to it. None when the
  // command line ends with the option.
  static std::optional<std::string_view> Value(int argc, char** argv, int& index);

 private:
  const char* program_;
  const char* usage_;
};

// Decimal digits alone (no sign), from `low` to `high`.
bool ParseDigits(std::string_view text, long long low, long long high, long long& value);
// A number as strtod reads it (a fraction or an exponent allowed), from `low` to `high`.
bool ParseNumber(std::string_view text, double low, double high, double& value);
// The same, and a whole number.
bool ParseWholeNumber(std::string_view text, double low, double high, double& value);

}  // namespace tools
