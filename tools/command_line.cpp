#include "tools/command_line.h"

#include <cstdio>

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

}  // namespace tools
