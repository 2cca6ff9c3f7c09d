/*
 * Turns the exception that ends the program into a value a test can check. CatchProgramExit does
 * the catching for the other two, which differ in how they report an action that returned:
 * ProgramEnd adds a test failure itself, while EndsWith hands a failed result back to its caller.
 */
#include "tests/support/program_end.h"

namespace testing_support {

std::optional<platform::ProgramExit> CatchProgramExit(const std::function<void()>& action) {
  try {
    // Only ProgramExit is caught; another exception goes on to the caller.
    action();
  } catch (const platform::ProgramExit& exit) {
    return exit;
  }
  return std::nullopt;
}

platform::ProgramExit ProgramEnd(const std::function<void()>& action) {
  if (std::optional<platform::ProgramExit> exit = CatchProgramExit(action)) return *exit;
  ADD_FAILURE() << "the program did not end";
  return {.code = -1, .runtime_message = {}};
}

::testing::AssertionResult EndsWith(const std::function<void()>& action, int code,
                                    std::optional<std::string> runtime_message) {
  std::optional<platform::ProgramExit> exit = CatchProgramExit(action);
  if (!exit) return ::testing::AssertionFailure() << "the program did not end";
  if (exit->code != code)
    return ::testing::AssertionFailure() << "the program ended with code " << exit->code << ", not "
                                         << code << " (\"" << exit->runtime_message << "\")";
  // Left out, the wanted line is not compared, so a run-time line of whatever text passes.
  if (runtime_message && exit->runtime_message != *runtime_message)
    return ::testing::AssertionFailure() << "the run-time line is \"" << exit->runtime_message
                                         << "\", not \"" << *runtime_message << "\"";
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
