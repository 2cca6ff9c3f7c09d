/*
 * Building blocks for a tool's argument loop: the loop tries its own options, fetches values with
 * Value, checks them with the parsers and hands whatever is left to Other, whose result tells it
 * to exit or go on.
 */
#include "tools/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tools {

int CommandLine::Fail(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n%s", program_, message.c_str(), usage_);
  return 2;
}

std::optional<int> CommandLine::Other(std::string_view arg, std::string& directory) const {
  if (arg == "--help" || arg == "-h") {
    std::fputs(usage_, stdout);
    return 0;
  }
  if (!arg.empty() && arg[0] == '-') return Fail("unknown option " + std::string(arg));
  if (!directory.empty()) return Fail("only one directory, please");
  directory = arg;
  return std::nullopt;
}

std::optional<std::string_view> CommandLine::Value(int argc, char** argv, int& index) {
  if (index + 1 >= argc) return std::nullopt;
  // The index ends on the value, so the loop's own increment then passes it.
  return std::string_view(argv[++index]);
}

bool ParseDigits(std::string_view text, long long low, long long high, long long& value) {
  // Eighteen nines still fit a long long, so the sum below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

bool ParseNumber(std::string_view text, double low, double high, double& value) {
  if (text.empty() || text.size() > 30) return false;
  std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // Trailing text such as "5x" stops strtod early and is refused; NaN fails both comparisons.
  return end == copy.c_str() + copy.size() && value >= low && value <= high;
}

bool ParseWholeNumber(std::string_view text, double low, double high, double& value) {
  // The range check runs first, so `low` and `high` must fit a long long for the cast; 2.5 becomes
  // 2 and is refused.
  return ParseNumber(text, low, high, value) &&
         value == static_cast<double>(static_cast<long long>(value));
}

}  // namespace tools
