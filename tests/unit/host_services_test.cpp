/*
 * Checks that InstallHostServices fills an emptied service table with the POSIX clock, files, host
 * and heap, and leaves the keyboard null.
 */
#include <gtest/gtest.h>

#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_heap.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_services.h"
#include "tests/support/scoped_program.h"

namespace {

TEST(HostServices, InstallsThePosixServicesAndLeavesTheTerminalAlone) {
  testing_support::ScopedProgram restore({});
  platform::Services& services = platform::CurrentServices();
  // The reference is to the live table, so clearing it here means that a pointer found after the
  // call was put there by the call.
  services = {};
  platform::posix::InstallHostServices();
  EXPECT_NE(dynamic_cast<platform::posix::PosixClock*>(services.clock), nullptr);
  EXPECT_NE(dynamic_cast<platform::posix::PosixFileService*>(services.files), nullptr);
  EXPECT_NE(dynamic_cast<platform::posix::PosixHost*>(services.host), nullptr);
  EXPECT_NE(dynamic_cast<platform::posix::PosixHeap*>(services.heap), nullptr);
  EXPECT_EQ(services.keyboard, nullptr);
}

}  // namespace
