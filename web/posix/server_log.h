// The server's log: one line on standard error for each change of state, never one per
// request. Under systemd, standard error is the journal, and each line carries its priority
// (the sd-daemon prefixes) so that `journalctl -p err` finds the faults.
#pragma once

#include <string_view>

namespace web::posix {

enum class LogPriority { kError = 3, kWarning = 4, kInfo = 6 };

// Writes "orvane-web: " and the text as one line, in one write.
void Log(LogPriority priority, std::string_view text);

}  // namespace web::posix
