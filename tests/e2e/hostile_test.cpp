// The viewer in a hostile place: something other than a file where the settings file or a data
// file should be, a settings file far too big, signals of every kind that would end it. Each
// ends at once, with a fitting code and the terminal handed back as the shell left it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/e2e/board_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleBoard;
using e2e::Terminal;
namespace fs = std::filesystem;

// Puts something that is not a regular file at `path`.
struct NotAFile {
  const char* what;
  std::function<void(const fs::path&)> make;
};

const NotAFile kNotFiles[] = {
    {"fifo", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
    {"link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
    {"socket",
     [](const fs::path& path) {
       // Left bound for the life of the test process; the name is all that matters.
       int listener = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address = {};
       address.sun_family = AF_UNIX;
       ASSERT_LT(path.string().size(), sizeof address.sun_path);
       path.string().copy(address.sun_path, sizeof address.sun_path - 1);
       ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
     }},
};

// Ends with `code` within `limit`, having shown `message`, the terminal's modes as they were.
void ExpectPromptEnd(Terminal& viewer, const std::string& message, int code,
                     std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  e2e::ExitStatus status = viewer.WaitForExit(limit + 2s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
  EXPECT_EQ(status.code, code);
  EXPECT_LT(took, limit);
  EXPECT_NE(e2e::FlatScreen(viewer).find(message), std::string::npos) << viewer.ScreenText();
  EXPECT_TRUE(viewer.LineModesOn());
  EXPECT_TRUE(viewer.CursorVisible());
}

TEST(NotAFile, InPlaceOfTheSettingsFileIsRefusedAtOnce) {
  for (const NotAFile& kind : kNotFiles) {
    SCOPED_TRACE(kind.what);
    SampleBoard board;
    fs::remove(board.File("orvane.ini"));
    kind.make(board.File("orvane.ini"));
    Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
    ExpectPromptEnd(viewer, "Runtime error 005 at open of orvane.ini.", 5, 3s);
  }
}

// F5 where STATLOG.SL2 cannot be written as a file (a link to a device): no waiting as if a
// node held it, the failure at once.
TEST(NotAFile, InPlaceOfTheStatisticsFileEndsF5AtOnce) {
  SampleBoard board;
  const fs::path stat = board.File("STATLOG.SL2");
  Terminal viewer(e2e::kViewer, {"/CALL"}, board.ViewerOptions());
  ASSERT_TRUE(e2e::WaitForScreen(viewer, " Call Log ")) << viewer.ScreenText();
  fs::remove(stat);
  fs::create_symlink("/dev/zero", stat);
  viewer.SendFunctionKey(5);
  ExpectPromptEnd(viewer, "Runtime error 005 at open of " + stat.string() + ".", 5, 3s);
  EXPECT_TRUE(fs::is_symlink(stat));
}

// Read to its end as any settings file is (seconds for each lookup), but never deaf meanwhile.
TEST(HugeSettingsFile, SigtermWhileItIsReadEndsAtOnce) {
  SampleBoard board;
  fs::resize_file(board.File("orvane.ini"), 2ull << 30);  // sparse: no room taken
  Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
  viewer.ReadFor(300ms);
  ASSERT_FALSE(e2e::ShowsScreen(viewer, " Main Screen ")) << "the file was read already";
  const auto signalled = std::chrono::steady_clock::now();
  viewer.Signal(SIGTERM);
  e2e::ExitStatus status = viewer.WaitForExit();
  ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
  EXPECT_EQ(status.code, 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 500ms);
  EXPECT_TRUE(viewer.LineModesOn());
}

// Signals whose default action would kill the viewer end it in order: the last screen kept,
// the terminal restored, 128 + the signal's number.
TEST(Signals, ThatWouldKillEndInOrder) {
  for (int signal_number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM}) {
    SCOPED_TRACE(signal_number);
    SampleBoard board;
    Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    viewer.Signal(signal_number);
    e2e::ExitStatus status = viewer.WaitForExit(3s);
    ASSERT_TRUE(status.exited) << "still running, or killed by signal " << status.signal;
    EXPECT_EQ(status.code, 128 + signal_number);
    EXPECT_TRUE(e2e::ShowsScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    EXPECT_TRUE(viewer.CursorVisible());
    EXPECT_FALSE(viewer.AlternateScreenUsed());
    EXPECT_TRUE(viewer.LineModesOn());
  }
}

// A crash cannot end in order, but the shell gets its echo and line editing back.
TEST(Signals, ACrashPutsTheTerminalModesBack) {
  for (int signal_number : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(signal_number);
    SampleBoard board;
    Terminal viewer(e2e::kViewer, {}, board.ViewerOptions());
    ASSERT_TRUE(e2e::WaitForScreen(viewer, " Main Screen ")) << viewer.ScreenText();
    ASSERT_FALSE(viewer.LineModesOn()) << "the viewer runs the terminal raw";
    viewer.Signal(signal_number);
    e2e::ExitStatus status = viewer.WaitForExit(3s);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, signal_number);
    EXPECT_TRUE(viewer.LineModesOn());
  }
}

}  // namespace
