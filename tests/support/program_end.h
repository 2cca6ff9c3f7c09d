// Expecting the program to end: an action run until it ends the program (every end unwinds
// as platform::ProgramExit), and the end checked against the code and run-time line wanted.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/program.h"

namespace testing_support {

// The end `action` came to, or none when it returned. For code with no test around it (a
// forked child); tests use ProgramEnd or EndsWith.
std::optional<platform::ProgramExit> CatchProgramExit(const std::function<void()>& action);

// The end `action` came to; a test failure, and code -1, when it returned.
platform::ProgramExit ProgramEnd(const std::function<void()>& action);

// The action ends the program with `code` and, when given, this run-time line ("" for none).
::testing::AssertionResult EndsWith(const std::function<void()>& action, int code,
                                    std::optional<std::string> runtime_message = std::nullopt);

}  // namespace testing_support
