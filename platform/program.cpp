#include "platform/program.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/console.h"

namespace platform {

namespace {
ExitHandler exit_handler = nullptr;
}

ExitHandler CurrentExitHandler() { return exit_handler; }
void SetExitHandler(ExitHandler handler) { exit_handler = handler; }

void EndProgram(int code) { throw ProgramExit{code, {}}; }

std::string RuntimeErrorLine(std::uint16_t code, std::string_view location) {
  char number[8];
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(code % 1000));
  return "Runtime error " + std::string(number) + " at " + std::string(location) + ".";
}

void RuntimeError(std::uint16_t code, std::string_view location) {
  throw ProgramExit{code, RuntimeErrorLine(code, location)};
}

void CheckIo(std::uint16_t code, std::string_view operation, std::string_view path) {
  if (code != 0) RuntimeError(code, std::string(operation) + " of " + std::string(path));
}

void ControlBreak() {
  TheConsole().WriteLn("^C");
  EndProgram(255);
}

namespace {
// The end of a run so far: a ProgramExit, and the reason of an exception that escaped, if any.
struct RunEnd {
  ProgramExit exit;
  std::string internal_failure;

  // Runs one step of the program; the end it throws becomes the run's end. Any other exception
  // is a fault of the program: it ends with the internal-failure code, whatever comes after.
  template <typename Step>
  void Run(const Step& step) {
    try {
      step();
    } catch (const ProgramExit& end) {
      exit.code = end.code;
      if (!end.runtime_message.empty()) exit.runtime_message = end.runtime_message;
    } catch (const std::exception& fault) {
      NoteFailure(fault.what());
    } catch (...) {
      NoteFailure("an exception of unknown type");
    }
  }
  void NoteFailure(const char* what) {
    if (internal_failure.empty()) internal_failure = what;
  }
  int Code() const { return internal_failure.empty() ? exit.code : exit_code::kInternalFailure; }
};
}  // namespace

int RunProgram(const std::function<void()>& body) {
  RunEnd end;
  end.Run(body);
  // Each handler reinstates the one it replaced; a handler that ends the program itself
  // (a report during the exit chain) changes the exit code and the chain goes on.
  while (ExitHandler handler = exit_handler) {
    exit_handler = nullptr;
    end.Run(handler);
  }
  if (!end.exit.runtime_message.empty()) {
    end.Run([&] { TheConsole().WriteLn(end.exit.runtime_message); });
  }
  // Every way out but a crash comes past here: finishing the console gives the terminal back.
  end.Run([] { TheConsole().Finish(); });
  // On standard error, after the terminal is handed back: below the last screen, and in a log
  // when standard error goes to one.
  if (!end.internal_failure.empty()) {
    std::fprintf(stderr, "orvane: internal failure: %s\n", end.internal_failure.c_str());
    std::fflush(stderr);
  }
  return end.Code();
}

}  // namespace platform
