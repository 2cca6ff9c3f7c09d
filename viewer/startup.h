// The viewer's start-up in its fixed order, then the main loop.
#pragma once

#include <string>
#include <vector>

#include "viewer/main_loop.h"

namespace viewer {

// Sets the screen from the one optional parameter, or prints the usage and ends (exit code 0).
void ParseCommandLine(const std::vector<std::string>& parameters);

// The library start-up steps, the command line, the settings and the BBS configuration: all
// that comes before the main loop.
void StartViewer(const std::vector<std::string>& parameters);

// The whole program after the platform is up: the library start-up steps, the command line,
// the settings, the BBS configuration, then the main loop. Never returns normally.
void RunViewer(const std::vector<std::string>& parameters, const ScreenActions& screens);

// The real screens.
ScreenActions ProgramScreens();

}  // namespace viewer
