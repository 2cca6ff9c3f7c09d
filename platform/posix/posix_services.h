// The host's implementations of the platform services, for a POSIX system with a terminal.
#pragma once

namespace platform::posix {

// Installs the POSIX clock, file, host, heap and signal services (signals are noted only
// from InstallSignalHandlers on). The terminal (presenter and
// keyboard) is brought up separately, since standard output may not be a terminal.
void InstallHostServices();

// Brings up the console's presenter and keyboard: the terminal's when standard output is a
// terminal (keys from standard input, or from the controlling terminal when standard input is
// not one); otherwise text output, which writes the first screen as plain text and ends.
void InstallTerminal();

}  // namespace platform::posix
