#include "platform/program.h"

#include <cstdio>

#include "platform/console.h"

namespace platform {

namespace {
ExitHandler exit_handler = nullptr;
}

ExitHandler CurrentExitHandler() { return exit_handler; }
void SetExitHandler(ExitHandler handler) { exit_handler = handler; }

void EndProgram(int code) { throw ProgramExit{code, {}}; }

void RuntimeError(std::uint16_t code, std::string_view location) {
  char number[8];
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(code % 1000));
  throw ProgramExit{code,
                    "Runtime error " + std::string(number) + " at " + std::string(location) + "."};
}

void CheckIo(std::uint16_t code, std::string_view operation, std::string_view path) {
  if (code != 0) RuntimeError(code, std::string(operation) + " of " + std::string(path));
}

void ControlBreak() {
  TheConsole().WriteLn("^C");
  EndProgram(255);
}

int RunProgram(const std::function<void()>& body) {
  ProgramExit end;
  try {
    body();
  } catch (const ProgramExit& exit) {
    end = exit;
  }
  // Each handler reinstates the one it replaced; a handler that ends the program itself
  // (a report during the exit chain) changes the exit code and the chain goes on.
  while (ExitHandler handler = exit_handler) {
    exit_handler = nullptr;
    try {
      handler();
    } catch (const ProgramExit& exit) {
      end.code = exit.code;
      if (!exit.runtime_message.empty()) end.runtime_message = exit.runtime_message;
    }
  }
  if (!end.runtime_message.empty()) TheConsole().WriteLn(end.runtime_message);
  TheConsole().Finish();
  return end.code;
}

}  // namespace platform
