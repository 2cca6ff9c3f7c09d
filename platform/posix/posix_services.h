// The host's implementations of the platform services, for a POSIX system with a terminal.
#pragma once

namespace platform::posix {

// Installs the POSIX clock, file, host, heap and signal services (signals are noted only
// from InstallSignalHandlers on). The terminal (presenter and
// keyboard) is brought up separately, since standard output may not be a terminal.
void InstallHostServices();

// Brings up the terminal presenter and keyboard for the console. Ends the program with a clear
// message when the full-screen part would need a terminal that is not there.
void InstallTerminal();

}  // namespace platform::posix
