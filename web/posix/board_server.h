// The whole server: the HTTP side, the reader thread that makes the snapshots (on a change of
// a board file, at least every Refresh seconds, and on SIGHUP), and the signals that end it.
#pragma once

#include "web/command_line.h"

namespace web::posix {

// Runs until SIGTERM or SIGINT; the exit code (0, or 1 when it cannot listen).
int RunServer(const ServerOptions& options);

}  // namespace web::posix
