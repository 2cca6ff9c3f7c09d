// Signals: how a noted signal ends the program, that a long read looks at them, and which
// signals the host's service notes.
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_services.h"
#include "platform/program.h"
#include "tests/support/fake_machine.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/temp_directory.h"
#include "viewer/settings_file.h"

namespace {

using platform::CountedString;
using testing_support::FakeMachine;

TEST(ActOnPendingSignals, TheInterruptIsCtrlBreakAndOthersEndWith128PlusTheirNumber) {
  struct Case {
    int signal_number, exit_code;
    const char* last_line;
  };
  const Case cases[] = {{SIGINT, 255, "^C"}, {SIGTERM, 143, ""}, {SIGQUIT, 131, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    FakeMachine machine;
    machine.signals.Arrive(c.signal_number);
    bool went_on = false;
    EXPECT_EQ(machine.Run([&] {
      platform::ActOnPendingSignals();
      went_on = true;
    }),
              c.exit_code);
    EXPECT_FALSE(went_on);
    std::vector<std::string> screen = machine.Screen();
    EXPECT_EQ(screen.empty() ? "" : screen.back(), c.last_line);
    EXPECT_FALSE(platform::SignalPending());
  }
  // With none pending the program goes on.
  FakeMachine machine;
  EXPECT_EQ(machine.Run([] {
    platform::ActOnPendingSignals();
    platform::EndProgram(7);
  }),
            7);
}

// A settings file with no line end in it is one long line, read to its end; a signal that
// arrives meanwhile ends the program long before the end is reached.
TEST(SettingsFile, ALongReadActsOnASignal) {
  constexpr std::size_t kSize = 8u << 20;
  {
    FakeMachine machine;
    machine.files.AddFile("orvane.ini", kSize);
    CountedString value;
    EXPECT_EQ(machine.Run([&] {
      EXPECT_FALSE(viewer::ReadIniValue("orvane.ini", "Colors", "Text", value));
    }),
              0);
    EXPECT_GE(machine.files.CallsOf(testing_support::FileOp::Read).size(), kSize / 4096);
  }
  FakeMachine machine;
  machine.files.AddFile("orvane.ini", kSize);
  machine.signals.Arrive(SIGTERM, 10);
  CountedString value;
  EXPECT_EQ(machine.Run([&] { viewer::ReadIniValue("orvane.ini", "Colors", "Text", value); }), 143);
  EXPECT_LE(machine.files.CallsOf(testing_support::FileOp::Read).size(), 12u);
  // The file was closed on the way out.
  EXPECT_EQ(machine.files.CallsOf(testing_support::FileOp::Close).size(), 1u);
}

// The host's service notes every signal whose default action would end the process, and the
// program ends in order with 128 + its number (Ctrl-Break for the interrupt).
TEST(PosixSignals, EverySignalThatWouldKillEndsInOrder) {
  const int signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                         SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO};
  for (int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    std::vector<std::uint32_t> result = testing_support::RunInChild([signal_number] {
      platform::posix::InstallHostServices();
      platform::InstallSignalHandlers();
      raise(signal_number);
      const bool noted = platform::SignalPending();
      // The exit code the program ends with, as main returns it.
      const int code = platform::RunProgram([] { platform::ActOnPendingSignals(); });
      return std::vector<std::uint32_t>{noted, static_cast<std::uint32_t>(code)};
    });
    const std::uint32_t expected = signal_number == SIGINT ? 255 : 128 + signal_number;
    EXPECT_EQ(result, (std::vector<std::uint32_t>{1, expected}));
  }
}

// A write beyond the file-size limit raises SIGXFSZ and fails with EFBIG: that signal is the
// write's answer (reported as a full disk), not a request to end; one sent to the program is.
TEST(PosixSignals, TheFileSizeLimitsOwnSignalIsLeftToTheWrite) {
  testing_support::TempTree tree;
  const std::string path = tree / "LIMITED.DAT";
  std::vector<std::uint32_t> result = testing_support::RunInChild([&path] {
    platform::posix::InstallHostServices();
    platform::InstallSignalHandlers();
    rlimit limit = {0, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    int file = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    const bool refused = write(file, "x", 1) < 0 && errno == EFBIG;
    const bool noted_after_write = platform::SignalPending();
    raise(SIGXFSZ);
    const bool noted_when_sent = platform::SignalPending();
    return std::vector<std::uint32_t>{refused, noted_after_write, noted_when_sent};
  });
  EXPECT_EQ(result, (std::vector<std::uint32_t>{1, 0, 1}));
}

// A signal the parent left ignored (nohup, a script's background job) stays ignored; the others
// are still noted.
TEST(PosixSignals, ASignalIgnoredAtStartStaysIgnored) {
  std::vector<std::uint32_t> result = testing_support::RunInChild([] {
    signal(SIGHUP, SIG_IGN);
    platform::posix::InstallHostServices();
    platform::InstallSignalHandlers();
    raise(SIGHUP);
    const bool hangup_noted = platform::SignalPending();
    raise(SIGTERM);
    const bool terminate_noted = platform::SignalPending();
    return std::vector<std::uint32_t>{hangup_noted, terminate_noted};
  });
  EXPECT_EQ(result, (std::vector<std::uint32_t>{0, 1}));
}

}  // namespace
