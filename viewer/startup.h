// The viewer's start-up in its one order, then the main loop. The program, the benchmarks, the
// web server's reading and the test kit all start through here:
//
//   StartModules()                  every module fresh, the library's start-up steps
//   ParseCommandLine(parameters)    the first screen, or the usage line and the end
//   ReadSettingsAndConfiguration()  orvane.ini, CONFIG.SL2 and the data files' paths
//
// StartViewer runs the three; a reading that draws the screens from fresh state starts with
// StartModules and reads the files its own way.
#pragma once

#include <string>
#include <vector>

#include "viewer/main_loop.h"

namespace viewer {

// The viewer's own modules (settings, main loop, the statistics record as last read) and the
// library's, as a fresh start finds them, then the library's start-up steps; the console writes
// white from here on.
void StartModules();

// Sets the screen from the one optional parameter, or prints the usage and ends (exit code 0).
void ParseCommandLine(const std::vector<std::string>& parameters);

// orvane.ini's colours and refresh, CONFIG.SL2 (or its error line and the end), then the data
// files' paths: each the system directory's file unless orvane.ini names another.
void ReadSettingsAndConfiguration();

// All that comes before the main loop, in the program's order.
void StartViewer(const std::vector<std::string>& parameters);

// The whole program after the platform is up: StartViewer, then the main loop. Never returns
// normally.
void RunViewer(const std::vector<std::string>& parameters, const ScreenActions& screens);

// The viewer's own modules alone as a fresh start finds them (the test kit's reset; the
// library's is bbslib::ResetLibraryModules).
void ResetViewerModules();

// The real screens.
ScreenActions ProgramScreens();

}  // namespace viewer
