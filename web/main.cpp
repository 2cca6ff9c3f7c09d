/*
 * Turns the command line into an exit status: a parse error prints to stderr and gives kUsageExit,
 * help or version prints to stdout and gives 0, and otherwise RunServer's result is returned.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "web/command_line.h"
#include "web/posix/board_server.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  web::CommandLineResult command_line = web::ParseServerCommandLine(arguments);
  if (!command_line.options) {
    std::fprintf(stderr, "%s\n", command_line.error.c_str());
    return web::kUsageExit;
  }
  if (command_line.options->help) {
    std::fputs(web::HelpText().c_str(), stdout);
    return 0;
  }
  if (command_line.options->version) {
    std::fputs(web::VersionText().c_str(), stdout);
    return 0;
  }
  return web::posix::RunServer(*command_line.options);
}
