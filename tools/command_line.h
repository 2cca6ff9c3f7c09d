// What the tools' command lines share: a directory as the one plain argument, `--help`, and a
// wrong command line ending with the reason and the usage.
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

 private:
  const char* program_;
  const char* usage_;
};

}  // namespace tools
