#include "platform/posix/posix_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "platform/signals.h"
#include "tests/support/child_process.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/program_end.h"

namespace {

using platform::posix::PosixHost;

TEST(PosixHost, NoMultitaskerAndANewEnoughDos) {
  PosixHost host;
  EXPECT_FALSE(host.DesqviewPresent());
  EXPECT_FALSE(host.WindowsEnhancedPresent());
  EXPECT_FALSE(host.WindowsStandardPresent());
  EXPECT_FALSE(host.DoubleDosPresent());
  platform::DosVersionNumber version = host.DosVersion();
  EXPECT_EQ(version.major, 5);
  EXPECT_EQ(version.minor, 0);
  EXPECT_TRUE(host.VirtualMachineRelease());
}

// Runs `release` in a loop in a child with the program's signal handlers; the exit code the
// program would end with, or -1 when the loop was not ended.
int ExitCodeOfReleaseLoop(const std::function<void(PosixHost&)>& release, bool signal_first) {
  pid_t child = testing_support::StartInChild([&] {
    platform::posix::InstallHostServices();
    platform::InstallSignalHandlers();
    if (signal_first) raise(SIGTERM);
    PosixHost host;
    std::optional<platform::ProgramExit> end = testing_support::CatchProgramExit([&] {
      for (;;) release(host);
    });
    return end ? end->code : 99;
  });
  if (!signal_first) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGTERM);
  }
  int status = testing_support::WaitWithTimeout(child, 5000);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PosixHost, EveryReleaseActsOnAPendingSignal) {
  const std::function<void(PosixHost&)> releases[] = {
      [](PosixHost& host) { host.DesqviewRelease(); },
      [](PosixHost& host) { host.DoubleDosRelease(); },
      [](PosixHost& host) { host.VirtualMachineRelease(); },
      [](PosixHost& host) { host.DosIdle(); },
  };
  for (const auto& release : releases) EXPECT_EQ(ExitCodeOfReleaseLoop(release, true), 143);
}

// The program's one wait, as a release reaches it.
struct RecordedWait : platform::posix::EventWait {
  std::vector<std::int32_t> releases;
  void Release(std::int32_t microseconds) override { releases.push_back(microseconds); }
};

// A release sleeps in the program's one wait (keys are taken in meanwhile), for as long as the
// waiter allowed, once; without a word from the waiter, a short slice.
TEST(PosixHost, EveryReleaseSleepsInTheOneWaitForTheTimeAllowed) {
  RecordedWait wait;
  const std::vector<std::int32_t>& listened = wait.releases;
  PosixHost host(wait);
  host.LimitNextRelease(300);
  host.DosIdle();
  host.VirtualMachineRelease();
  host.LimitNextRelease(450'000);
  host.DesqviewRelease();
  host.DoubleDosRelease();
  const std::int32_t slice = PosixHost::kReleaseMicroseconds;
  EXPECT_EQ(listened, (std::vector<std::int32_t>{300, slice, 450'000, slice}));
}

TEST(PosixHost, SigtermEndsALongWait) {
  EXPECT_EQ(ExitCodeOfReleaseLoop([](PosixHost& host) { host.VirtualMachineRelease(); }, false),
            143);
}

}  // namespace
