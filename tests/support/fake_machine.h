// Fakes of every service the BBS library uses, installed for the life of a test: a clock that
// moves on a hundredth each time the program gives the processor away, in-memory files, a host
// that answers as no multitasker (unless told otherwise), a heap with ample room, and signals
// that arrive only when the test sends them. Every module of the program is fresh for its life
// (ScopedProgram).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file_object.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_heap.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_signals.h"
#include "tests/support/scoped_program.h"

namespace testing_support {

class FakeMachine {
 public:
  FakeMachine();

  // Runs the library's start-up steps in the program's order.
  void StartLibrary();
  // Runs body as the program would (the exit chain at its end); the exit code.
  int Run(const std::function<void()>& body);
  // The console's rows as text without trailing blanks, up to the last row written.
  std::vector<std::string> Screen() const;
  // The fake clock's tick count, without moving it.
  std::uint32_t Ticks() const;

  FakeClock clock;
  FakeFileService files;
  FakeHost host;
  FakeHeap heap;
  FakeSignals signals;

 private:
  ScopedProgram program_;
};

}  // namespace testing_support
