/*
 * Installs the host services and the terminal, then runs the viewer inside platform::RunProgram,
 * whose result is the exit code.
 */
#include <string>
#include <vector>

#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "viewer/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> parameters(argv + 1, argv + argc);
  platform::posix::InstallHostServices();
  platform::posix::InstallTerminal();
  return platform::RunProgram([&] { viewer::RunViewer(parameters, viewer::ProgramScreens()); });
}
