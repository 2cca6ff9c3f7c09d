// orvane-web's board side on a sample board: a fault of one screen's files stops only that
// screen, with the viewer's code and lines; a board moved away and written anew in its place is
// read by its path; and the log says each change of the board's state once, with where it
// looked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/web_fixture.h"
#include "tests/support/file_contents.h"
#include "tools/bbs_files.h"

namespace {

using namespace std::chrono_literals;
using e2e::HttpGet;
using e2e::RunViewer;
using e2e::SampleBoard;
using e2e::ViewerRun;
using e2e::WebServer;
using nlohmann::json;
namespace fs = std::filesystem;

// The server's log lines that hold `text`.
std::vector<std::string> LinesWith(const WebServer& server, const std::string& text) {
  std::istringstream in(server.ErrorText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) lines.push_back(line);
  return lines;
}

// Waits for a line that holds `text`; the first such line, or empty.
std::string WaitForLine(const WebServer& server, const std::string& text,
                        std::chrono::milliseconds limit = 5s) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
    if (std::vector<std::string> lines = LinesWith(server, text); !lines.empty()) return lines[0];
  return {};
}

void WriteText(const fs::path& path, const std::string& text) {
  testing_support::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The newest call names a user beyond the end of USER.SL2: an ordinary state of a board.
void StaleUserNumber(const SampleBoard& board) {
  tools::CallLogFile calls = board.Sample().call_log;
  calls.Entry(tools::CallLogFile::EntryNamed(calls.newest_entry)).user_number = 5000;
  testing_support::WriteBytes(board.File("LOG.SL2"), calls.Encode());
}

TEST(WebBoard, AScreensFaultIsThatScreensAloneWithTheViewersCodeAndLines) {
  struct Case {
    const char* what;
    int screen;  // 0 main, 1 call, 2 node
    const char* option;
    std::function<void(const SampleBoard&)> spoil;
    int code;
  };
  const std::vector<Case> kCases = {
      {"a stale user number in LOG.SL2", 1, "/CALL", StaleUserNumber, 2},
      {"NODES.SL2 shorter than NodeCount", 2, "/NODE",
       [](const SampleBoard& board) { fs::resize_file(board.File("NODES.SL2"), 3 * 59); }, 100},
      {"LOG.SL2 missing", 1, "/CALL",
       [](const SampleBoard& board) { fs::remove(board.File("LOG.SL2")); }, 0},
      {"STATLOG.SL2 cut", 0, "/MAIN",
       [](const SampleBoard& board) { fs::resize_file(board.File("STATLOG.SL2"), 100); }, 100},
  };
  const char* kNames[] = {"main", "call", "node"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SampleBoard board;
    WebServer server(board);
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    const e2e::Snapshot whole = board.Take();
    c.spoil(board);
    const std::string prefix = std::string("orvane-web: the ") + kNames[c.screen] +
                               " screen fails with code " + std::to_string(c.code) + ": ";
    std::string line = WaitForLine(server, prefix);
    ASSERT_FALSE(line.empty()) << server.ErrorText();
    // Only that screen: the others are drawn as before.
    for (int other = 0; other < 3; ++other) {
      if (other == c.screen) continue;
      EXPECT_TRUE(LinesWith(server, std::string("the ") + kNames[other] + " screen").empty())
          << server.ErrorText();
    }
    EXPECT_TRUE(LinesWith(server, "every screen").empty()) << server.ErrorText();
    // And so are their routes and their series, while the failed one answers with its fault.
    const char* kRoutes[] = {"/api/v1/statistics", "/api/v1/calls", "/api/v1/nodes"};
    for (int screen = 0; screen < 3; ++screen) {
      e2e::HttpAnswer answer = HttpGet(server.port(), kRoutes[screen]);
      EXPECT_EQ(answer.status, screen == c.screen ? 503 : 200) << kRoutes[screen];
      if (screen == c.screen) {
        EXPECT_EQ(json::parse(answer.body)["error"]["code"], c.code) << answer.body;
      }
      e2e::HttpAnswer page = HttpGet(server.port(), std::string("/?screen=") + kNames[screen]);
      EXPECT_EQ(page.status, screen == c.screen ? 503 : 200) << kNames[screen];
    }
    EXPECT_EQ(HttpGet(server.port(), "/healthz").status, 503);
    const std::string metrics = HttpGet(server.port(), "/metrics").body;
    EXPECT_NE(
        metrics.find(std::string("orvane_screen_fault{screen=\"") + kNames[c.screen] + "\"} 1"),
        std::string::npos)
        << metrics;
    if (c.screen != 2) {
      EXPECT_NE(metrics.find("orvane_board_nodes{"), std::string::npos);
    }
    if (c.screen != 0) {
      EXPECT_NE(metrics.find("orvane_board_activity"), std::string::npos);
    }

    // Every line of it is one the viewer writes on that screen, with the viewer's exit code.
    ViewerRun viewer = RunViewer(board, c.option);
    EXPECT_EQ(viewer.code, c.code);
    std::string flat = viewer.text;
    std::erase(flat, '\n');
    std::string message = line.substr(prefix.size());
    int lines = 0;
    for (std::size_t start = 0; start <= message.size(); ++lines) {
      std::size_t end = message.find(" / ", start);
      if (end == std::string::npos) end = message.size();
      std::string part = message.substr(start, end - start);
      EXPECT_NE(flat.find(part), std::string::npos) << part << "\n" << viewer.text;
      start = end + 3;
    }
    EXPECT_GE(lines, 1);

    for (const auto& [name, state] : whole)
      testing_support::WriteBytes(board.File(name), state.bytes);
    EXPECT_FALSE(
        WaitForLine(server, std::string("the ") + kNames[c.screen] + " screen is read again")
            .empty())
        << server.ErrorText();
    EXPECT_TRUE(server.WaitForHealth(200));
  }
}

// mv B B.old, a fresh board written to B: the server reads B, not the directory it started in;
// after SIGHUP, and with no signal at the next Refresh reading (a second here).
TEST(WebBoard, ABoardMovedAwayAndWrittenAnewInPlaceIsRead) {
  for (bool hang_up : {true, false}) {
    SCOPED_TRACE(hang_up ? "SIGHUP" : "Refresh");
    SampleBoard board;
    WebServer server(board);
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    const fs::path directory = board.Directory();
    const fs::path moved = directory.string() + ".old";
    const std::string user = board.Sample().nodes.at(1).user_name;
    ASSERT_NE(HttpGet(server.port(), "/api/v1/nodes").body.find(user), std::string::npos);

    fs::rename(directory, moved);
    if (hang_up) server.process().Signal(SIGHUP);
    EXPECT_FALSE(WaitForLine(server, "the board's directory has gone: " + directory.string() +
                                         " (No such file or directory)")
                     .empty())
        << server.ErrorText();
    EXPECT_FALSE(WaitForLine(server, "looked for at " + directory.string() +
                                         "/CONFIG.SL2 (No such file or directory)")
                     .empty())
        << server.ErrorText();

    fs::create_directory(directory);
    for (const auto& entry : fs::directory_iterator(moved))
      fs::copy_file(entry.path(), directory / entry.path().filename());
    std::string nodes = testing_support::ReadText(directory / "NODES.SL2");
    std::size_t at = nodes.find(user);
    ASSERT_NE(at, std::string::npos);
    const std::string renamed = "Restored" + user.substr(8);
    nodes.replace(at, renamed.size(), renamed);
    WriteText(directory / "NODES.SL2", nodes);
    if (hang_up) server.process().Signal(SIGHUP);
    EXPECT_TRUE(server.WaitForHealth(200, 3s)) << server.ErrorText();
    bool read = false;
    for (int tries = 0; tries < 300 && !read; ++tries, std::this_thread::sleep_for(10ms))
      read = HttpGet(server.port(), "/api/v1/nodes").body.find(renamed) != std::string::npos;
    EXPECT_TRUE(read) << "the board written anew is read";
    EXPECT_FALSE(WaitForLine(server, "every screen is read again").empty()) << server.ErrorText();
    EXPECT_EQ(LinesWith(server, "SIGHUP").size(), hang_up ? 2u : 0u) << server.ErrorText();
    fs::remove_all(moved);
  }
}

// Started where there is no board: said so, with each place looked in and the system's reason.
TEST(WebBoard, ABoardNeverThereIsToldFromOneThatHasGone) {
  SampleBoard board;
  fs::remove(board.File("CONFIG.SL2"));
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  std::string line = WaitForLine(server, "no board in " + board.Directory().string());
  EXPECT_NE(line.find(": every screen fails with code 0: ERROR:  Can't Open Config File!"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("; CONFIG.SL2 looked for at " + board.Directory().string() +
                      "/CONFIG.SL2 (No such file or directory)"),
            std::string::npos)
      << line;
  EXPECT_TRUE(LinesWith(server, "has gone").empty()) << server.ErrorText();
}

// A configuration that is there but wrong is no board gone: said as the board's own fault.
TEST(WebBoard, AConfigurationFoundButWrongIsTheBoardsFault) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  fs::resize_file(board.File("CONFIG.SL2"), 100);
  std::string line = WaitForLine(server, "every screen fails");
  EXPECT_EQ(line, "orvane-web: the board in " + board.Directory().string() +
                      ": every screen fails with code 1: Version mismatch -- Please run CONFIG "
                      "program; CONFIG.SL2 looked for at " +
                      board.Directory().string() + "/CONFIG.SL2 (found)")
      << server.ErrorText();
}

// A board directory the server's account cannot enter: said with the system's reason.
TEST(WebBoard, ABoardTheServerMayNotEnterIsSaidWithTheReason) {
  SampleBoard board;
  fs::permissions(board.Directory(), fs::perms::none);
  WebServer server(board, {}, {e2e::kHelpersDir + "/unprivileged"});
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  std::string line = WaitForLine(server, "no board in " + board.Directory().string());
  fs::permissions(board.Directory(), fs::perms(0755));
  EXPECT_NE(line.find("; CONFIG.SL2 looked for at " + board.Directory().string() +
                      "/CONFIG.SL2 (Permission denied)"),
            std::string::npos)
      << server.ErrorText();
}

// The same fault at every reading is said once; the log has no line per request.
TEST(WebBoard, AFaultRepeatedByEveryReadingIsSaidOnce) {
  SampleBoard board;
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  fs::remove(board.File("LOG.SL2"));
  ASSERT_FALSE(WaitForLine(server, "the call screen fails").empty()) << server.ErrorText();
  for (int reading = 0; reading < 3; ++reading) {
    server.process().Signal(SIGHUP);
    std::this_thread::sleep_for(50ms);
    for (const char* route : {"/", "/api/v1/calls", "/metrics", "/healthz"})
      HttpGet(server.port(), route);
  }
  EXPECT_FALSE(WaitForLine(server, "SIGHUP").empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(LinesWith(server, "fails").size(), 1u) << server.ErrorText();
  // The reading side's lines: the start, the fault and the SIGHUPs, nothing per request.
  std::istringstream in(server.ErrorText());
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_LE(lines, 1 + 1 + 1 + 3) << server.ErrorText();
}

// An orvane.ini whose lines end in LF alone is read as no settings: the log says so and how to
// mend it, once.
TEST(WebBoard, ASettingsFileWithLfLineEndsIsSaidWithItsRemedy) {
  SampleBoard board(8, std::string("[General]\nRefresh=1\n"));
  WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  std::string line = WaitForLine(server, "LF alone");
  EXPECT_NE(line.find(board.Directory().string() + "/orvane.ini"), std::string::npos) << line;
  EXPECT_NE(line.find("read as no settings"), std::string::npos) << line;
  EXPECT_NE(line.find("CR LF"), std::string::npos) << line;
  server.process().Signal(SIGHUP);
  ASSERT_FALSE(WaitForLine(server, "SIGHUP").empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(LinesWith(server, "LF alone").size(), 1u);
  WriteText(board.File("orvane.ini"), "[General]\r\nRefresh=1\r\n");
  EXPECT_FALSE(WaitForLine(server, "CR LF line ends again").empty()) << server.ErrorText();
}

}  // namespace

// Where standard error is the journal's own stream, each line carries its priority, so that
// `journalctl -p err` finds the faults; anywhere else the lines are plain.
TEST(WebBoard, UnderTheJournalEachLineCarriesItsPriority) {
  struct Case {
    const char* what;
    // Run before the server, in its shell: JOURNAL_STREAM as systemd would set it, or not.
    const char* stream;
    const char *info, *warning, *error;
  };
  const std::vector<Case> kCases = {
      {"the journal", "$(stat -L -c %d:%i /proc/self/fd/2)",
       "<6>orvane-web: ", "<4>orvane-web: ", "<3>orvane-web: "},
      {"another stream", "1:1", "orvane-web: ", "orvane-web: ", "orvane-web: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SampleBoard board;
    WebServer server(
        board, {},
        {"/bin/sh", "-c", std::string("JOURNAL_STREAM=") + c.stream + " exec \"$0\" \"$@\""});
    ASSERT_NE(server.port(), 0) << server.ErrorText();
    EXPECT_EQ(WaitForLine(server, "listening on").rfind(c.info, 0), 0u) << server.ErrorText();
    WriteText(board.File("orvane.ini"), "[General]\nRefresh=1\n");
    server.process().Signal(SIGHUP);
    EXPECT_EQ(WaitForLine(server, "LF alone").rfind(c.warning, 0), 0u) << server.ErrorText();
    fs::remove(board.File("LOG.SL2"));
    EXPECT_EQ(WaitForLine(server, "screen fails").rfind(c.error, 0), 0u) << server.ErrorText();
  }
}
