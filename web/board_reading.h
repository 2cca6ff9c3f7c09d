// The reading of the board, run in a process of its own for each snapshot: the viewer's
// start-up steps with every board file opened for reading only, the three screens drawn into
// the console model as the viewer's loop draws them, and the records behind them decoded.
// Anything that would end the viewer ends the reading instead, as a fault with the viewer's
// exit code and message.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "web/snapshot.h"

namespace web {

// Needs the platform services installed (a keyboard that has no keys, but waits). Uses and
// leaves the program's console, the library's modules and the exit chain as a run of the
// viewer does: call it once per process.
BoardReading ReadBoard();

// The fault's own lines that stood on the screen when the reading ended: the missing-file
// message on a cleared screen, or a file-error line written where the drawing had got to.
// Empty when the fault wrote nothing there (a run-time failure writes its line afterwards).
std::vector<std::string> FaultLinesOnScreen(const platform::Console& console);

}  // namespace web
