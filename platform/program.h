// How the program ends: every end unwinds to main, where the exit chain runs (handlers in
// reverse order of installation), the run-time failure line is written if there is one, and
// the terminal is handed back with the last screen left on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Exit codes of the ends that are this port's own, from the Unix sysexits convention: no DOS
// error number that a file operation here can give, and no signal, ends with one of these.
namespace exit_code {
constexpr int kInternalFailure = 70;  // an unexpected failure inside the program (EX_SOFTWARE)
constexpr int kNoTerminal = 69;       // no terminal to take keys from (EX_UNAVAILABLE)
constexpr int kUnusableTerminal =
    78;  // a terminal type unknown or without cursor moves (EX_CONFIG)
}  // namespace exit_code

// Thrown to end the program; carries the exit code.
struct ProgramExit {
  int code = 0;
  std::string runtime_message;  // "Runtime error ..." for a run-time failure, else empty
};

[[noreturn]] void EndProgram(int code);

// The run-time I/O failure: ends the program with the error number as exit code; after the
// exit chain, "Runtime error NNN at <location>." is written.
[[noreturn]] void RuntimeError(std::uint16_t code, std::string_view location);
// The line of that failure, without its line end.
std::string RuntimeErrorLine(std::uint16_t code, std::string_view location);
// Checks a file operation's result: on failure, a run-time error whose location names the
// operation and the file, for example "read of C:\BBS\STATLOG.SL2".
void CheckIo(std::uint16_t code, std::string_view operation, std::string_view path);

// Ctrl-Break: writes "^C" and a line end at the cursor, ends with exit code 255.
[[noreturn]] void ControlBreak();

// The exit chain. A handler saves the handler current when it was installed and reinstates
// it first thing when it runs, so that the chain goes on.
using ExitHandler = void (*)();
ExitHandler CurrentExitHandler();
void SetExitHandler(ExitHandler handler);

// Runs body; at its end (return or ProgramExit), runs the exit chain, writes the run-time
// failure line if any, finishes the console and returns the exit code. Any other exception,
// from the body or from a handler, ends the same way, then writes "orvane: internal failure: "
// and its reason on standard error, and the exit code is exit_code::kInternalFailure.
int RunProgram(const std::function<void()>& body);

}  // namespace platform
