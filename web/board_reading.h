// The reading of the board, run in a reader process of its own: the viewer's start-up steps
// with every board file opened for reading only, the three screens drawn into the console
// model as the viewer's loop draws them, and the records behind them decoded. Anything that
// would end the viewer ends that screen's drawing instead, as a fault with the viewer's exit
// code and message; the screens after it are drawn from a fresh start, as the viewer started
// on them would draw them.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "web/snapshot.h"

namespace web {

// Needs the platform services installed (a keyboard that has no keys, but waits). Each run of
// it starts from fresh module state (the console, the exit chain, the viewer's and the
// library's modules), so a process may read the board again and again; the files a fault left
// open are the file service's to close.
BoardReading ReadBoard();

// The fault's own lines that stood on the screen when the reading ended: the missing-file
// message on a cleared screen, or a file-error line written where the drawing had got to.
// Empty when the fault wrote nothing there (a run-time failure writes its line afterwards).
// `files` are the files the line may name: a line wrapped onto a row drawn before ends with
// the longest of them that it names.
std::vector<std::string> FaultLinesOnScreen(const platform::Console& console,
                                            const std::vector<std::string>& files = {});

}  // namespace web
