// Giving the terminal back as the program found it, whatever way the program goes out:
//
//   way out                                          where the terminal is given back
//   Space or Alt+D, a run-time error, Ctrl-C, a      HandBackInOrder: every one of these unwinds
//   signal that ends the program (noted, then acted  to RunProgram, which runs the exit chain and
//   on at the next look), an exception that escaped  then finishes the console; the terminal
//   a step, a handler of the exit chain that ends    presenter's Finish draws the last frame and
//   the program itself                               ends here
//   a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,        HandBackAfterCrash, from the crash signal's
//   SIGABRT, SIGSYS), whose state is not trusted     handler, with bytes prepared beforehand
//   the terminal hung up                             nowhere: there is nothing left to give back
//
// Both give the same: the terminal's modes as found (echo, line editing), the scroll region over
// the whole window (curses narrowed it to the rows it was told of, and a taller window would go
// on scrolling only those), the terminal's own attributes and colours, the keypad in its normal
// mode, the cursor shown, on a row below the last screen.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// Takes the terminal's modes as the program found them, once, before curses changes them and
// before the crash handler that puts them back is installed.
void SaveFoundTerminalModes();

// The bytes that give the terminal back (the description curses uses must be loaded), the
// cursor on row `row` (0-based) of the curses screen of `screen_rows` rows in a window of
// `window_rows`, or on a new line below the screen's last row.
std::string HandbackBytes(int window_rows, int screen_rows, int row);

// Prepares a crash's handback while curses runs the terminal: the handback with the cursor
// below the whole screen, since a crashed program's state cannot say which rows are in use. Taken
// again whenever the screen's size changes.
void PrepareCrashHandback(int screen_rows);

// The end in order, once the last frame is on the terminal: curses ends, and the cursor goes
// below the `rows_in_use` rows that show anything. `terminal_gone`: the terminal has hung up,
// and nothing is written.
void HandBackInOrder(int rows_in_use, bool terminal_gone);

// A crash: the modes as found and the prepared bytes, in async-signal-safe calls only.
void HandBackAfterCrash();

}  // namespace platform::posix
