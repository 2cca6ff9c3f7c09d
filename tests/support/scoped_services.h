// The name the tests have long used for the one fixture that resets every module.
#pragma once

#include "tests/support/scoped_program.h"

namespace testing_support {

using ScopedServices = ScopedProgram;

}  // namespace testing_support
