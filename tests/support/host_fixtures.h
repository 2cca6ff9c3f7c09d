// Fixtures for tests of the POSIX services: scratch directory trees and second processes.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/temp_directory.h"
