// Each reading of the board in a process of its own: this program run again in its reading
// mode, which starts from fresh library state, reads the board and sends the reading back on
// a pipe. A fault, a crash or a hang of the reading ends only that process; a reading that
// outlasts its deadline is killed.
#pragma once

#include <chrono>
#include <string>

#include "web/snapshot.h"

namespace web::posix {

// The hidden argument that runs the program in its reading mode.
inline constexpr const char* kReadingModeArgument = "--read-board";

// Longer than a reading that waits out a node's lock through all its retries (about a minute).
inline constexpr std::chrono::seconds kReadingDeadline{90};

// The reading mode: reads the board and writes the encoded reading on standard output. Its
// exit code is 0 when the reading (a fault included) was written.
int RunReadingMode();

// Runs one reading; `cancel_fd` becoming readable ends it early (the reading process is
// killed). A reading process that crashes, hangs or sends no whole reading gives a fault with
// exit code 70 that says so.
BoardReading ReadInChild(const std::string& program, int cancel_fd,
                         std::chrono::milliseconds deadline = kReadingDeadline);

}  // namespace web::posix
