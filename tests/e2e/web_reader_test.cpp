// orvane-web's kept reader, driven as the server drives it: readings again and again from one
// process, a reader that dies between two readings, readers that crash, hang, send garbage or
// run away with memory, a board that has gone, and a server short of descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/board_fixture.h"
#include "tests/e2e/web_fixture.h"
#include "tests/support/file_contents.h"
#include "web/posix/reader_process.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleBoard;
using web::posix::ReaderProcess;
using web::posix::ReadingOutcome;
namespace fs = std::filesystem;

const std::string kReader = ORVANE_WEB_READER;
const std::string kMisbehaving = e2e::kHelpersDir + "/misbehaving_reader";

bool Ended(pid_t pid) {
  std::string stat = testing_support::ReadText("/proc/" + std::to_string(pid) + "/stat");
  std::size_t state = stat.rfind(") ");
  return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
}

TEST(WebReader, OneReaderReadsAgainAndAgainEachTimeFromFreshState) {
  SampleBoard board;
  ReaderProcess reader({kReader});
  ReadingOutcome first = reader.Read(board.Directory().string(), -1);
  ASSERT_TRUE(first.reading) << first.trouble;
  ASSERT_TRUE(first.reading->ok()) << first.reading->AnyFault()->lines.at(0);
  EXPECT_FALSE(first.reader_failed);
  const pid_t pid = reader.Pid();
  auto open_files = [&] {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
      ++count;
    return count;
  };
  const int open_at_start = open_files();

  // A board's fault ends only its screen's drawing, and not the reader.
  const e2e::Snapshot whole = board.Take();
  fs::resize_file(board.File("STATLOG.SL2"), 100);
  ReadingOutcome faulty = reader.Read(board.Directory().string(), -1);
  ASSERT_TRUE(faulty.reading);
  EXPECT_TRUE(faulty.reading->faults[0] && !faulty.reading->faults[1] &&
              !faulty.reading->faults[2]);
  EXPECT_EQ(faulty.reading->faults[0]->code, 100);
  EXPECT_FALSE(faulty.reader_failed);

  for (const auto& [name, state] : whole)
    testing_support::WriteBytes(board.File(name), state.bytes);
  for (int reading = 0; reading < 50; ++reading) {
    ReadingOutcome again = reader.Read(board.Directory().string(), -1);
    ASSERT_TRUE(again.reading);
    ASSERT_EQ(*again.reading, *first.reading) << "reading " << reading;
  }
  EXPECT_EQ(reader.Pid(), pid);
  EXPECT_EQ(reader.Starts(), 1u);
  // The files of every reading, the faulty one's among them, were closed.
  EXPECT_EQ(open_files(), open_at_start);
}

// A service's stop or a Ctrl-C reaches the server's whole group: the reader leaves its end to
// the server, so a reading under way is not lost to it.
TEST(WebReader, TheSignalsThatEndTheServerLeaveTheReaderBe) {
  SampleBoard board;
  ReaderProcess reader({kReader});
  ASSERT_TRUE(reader.Read(board.Directory().string(), -1).reading);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    ASSERT_EQ(kill(reader.Pid(), signal_number), 0);
  std::this_thread::sleep_for(50ms);
  ReadingOutcome after = reader.Read(board.Directory().string(), -1);
  ASSERT_TRUE(after.reading);
  EXPECT_TRUE(after.reading->ok());
  EXPECT_EQ(reader.Starts(), 1u);
}

TEST(WebReader, AReaderThatDiesBetweenTwoReadingsIsReplacedWithNoFault) {
  SampleBoard board;
  ReaderProcess reader({kReader});
  ReadingOutcome first = reader.Read(board.Directory().string(), -1);
  ASSERT_TRUE(first.reading && first.reading->ok());
  const pid_t pid = reader.Pid();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  for (int tries = 0; tries < 200 && !Ended(pid); ++tries) std::this_thread::sleep_for(5ms);
  ReadingOutcome second = reader.Read(board.Directory().string(), -1);
  ASSERT_TRUE(second.reading) << second.trouble;
  EXPECT_TRUE(second.reading->ok()) << second.reading->AnyFault()->lines.at(0);
  EXPECT_EQ(*second.reading, *first.reading);
  EXPECT_NE(reader.Pid(), pid);
  EXPECT_EQ(reader.Starts(), 2u);
}

// The server's kept reader killed while it waits for a request: the next reading has a new
// one, and no client ever sees a fault.
TEST(WebReader, TheServersReaderDyingBetweenTwoReadingsCostsNoClientAFault) {
  SampleBoard board;
  e2e::WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  ASSERT_TRUE(server.WaitForHealth(200));
  auto reader = [&] {
    std::vector<pid_t> children;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(server.process().pid()) + "/task")) {
      std::ifstream in(task.path() / "children");
      for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
  };
  std::vector<pid_t> before = reader();
  ASSERT_EQ(before.size(), 1u) << "one reader, kept";
  ASSERT_EQ(kill(before[0], SIGKILL), 0);
  for (int tries = 0; tries < 200 && !Ended(before[0]); ++tries) std::this_thread::sleep_for(5ms);

  // A change to the board: read by a new reader, and every answer meanwhile a 200.
  std::string nodes = testing_support::ReadText(board.File("NODES.SL2"));
  const std::string& user = board.Sample().nodes.at(1).user_name;
  std::size_t at = nodes.find(user);
  ASSERT_NE(at, std::string::npos);
  nodes.replace(at, 3, "Zed");
  testing_support::WriteBytes(board.File("NODES.SL2"),
                              std::vector<std::uint8_t>(nodes.begin(), nodes.end()));
  bool read = false;
  for (int tries = 0; tries < 200 && !read; ++tries) {
    e2e::HttpAnswer answer = e2e::HttpGet(server.port(), "/api/v1/nodes");
    ASSERT_EQ(answer.status, 200) << answer.body;
    read = answer.body.find("Zed" + user.substr(3)) != std::string::npos;
    if (!read) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(read) << "the change was read";
  std::vector<pid_t> after = reader();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_EQ(server.ErrorText().find("fail"), std::string::npos) << server.ErrorText();
}

// Out of descriptors when its reader has to be started again: the server says so and keeps
// its last snapshot, never a fault of the board; with descriptors again, it reads again.
TEST(WebReader, TheServerShortOfDescriptorsKeepsItsLastSnapshot) {
  SampleBoard board;
  e2e::WebServer server(board);
  ASSERT_NE(server.port(), 0) << server.ErrorText();
  ASSERT_TRUE(server.WaitForHealth(200));
  const pid_t pid = server.process().pid();
  std::vector<pid_t> readers;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) readers.push_back(child);
  }
  ASSERT_EQ(readers.size(), 1u);
  ASSERT_EQ(kill(readers[0], SIGKILL), 0);
  for (int tries = 0; tries < 200 && !Ended(readers[0]); ++tries) std::this_thread::sleep_for(5ms);
  // No descriptor number free below the limit: the dead reader's end, once closed, leaves one,
  // which is a connection's but not a pipe's.
  std::set<int> open;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.insert(std::stoi(entry.path().filename().string()));
  rlimit saved{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 0;
  while (open.count(static_cast<int>(tight.rlim_cur))) ++tight.rlim_cur;
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  server.process().Signal(SIGHUP);
  bool said = false;
  for (int tries = 0; tries < 300 && !said; ++tries, std::this_thread::sleep_for(10ms))
    said = server.ErrorText().find(
               "cannot read the board: cannot make a pipe for the reader: "
               "Too many open files") != std::string::npos;
  EXPECT_TRUE(said) << server.ErrorText();
  e2e::HttpAnswer answer = e2e::HttpGet(server.port(), "/api/v1/nodes");
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
  EXPECT_EQ(answer.status, 200) << "the last snapshot, not a fault: " << answer.body;
  server.process().Signal(SIGHUP);
  bool again = false;
  for (int tries = 0; tries < 300 && !again; ++tries, std::this_thread::sleep_for(10ms))
    again = server.ErrorText().find("the board is read again") != std::string::npos;
  EXPECT_TRUE(again) << server.ErrorText();
  EXPECT_EQ(server.ErrorText().find("screen fails"), std::string::npos) << server.ErrorText();
}

TEST(WebReader, AReaderThatFailsIsTheReadersFaultAndIsReplaced) {
  struct Case {
    const char* mode;
    std::string message;
  };
  const std::vector<Case> kCases = {
      {"crash", "orvane-web: the reading of the board ended by signal 11"},
      {"hang", "orvane-web: the reading of the board took longer than 1 s"},
      {"garbage", "orvane-web: the reading of the board sent no whole reading"},
      {"oversize", "orvane-web: the reading sent more than a reading"},
      // Past its address space the allocation fails in the reader, which ends there.
      {"allocate", "orvane-web: the reading of the board ended by signal 6"},
  };
  SampleBoard board;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    ReaderProcess reader({kMisbehaving, c.mode});
    const auto start = std::chrono::steady_clock::now();
    ReadingOutcome outcome = reader.Read(board.Directory().string(), -1, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(outcome.reading) << outcome.trouble;
    EXPECT_TRUE(outcome.reader_failed);
    for (const std::optional<web::Fault>& fault : outcome.reading->faults) {
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->code, 70);
      EXPECT_EQ(fault->lines, std::vector<std::string>{c.message});
    }
    EXPECT_EQ(reader.Pid(), -1) << "the failed reader is gone";
    reader.Read(board.Directory().string(), -1, 300ms);
    EXPECT_EQ(reader.Starts(), 2u) << "the next reading has a reader of its own";
  }
}

// The reader stands in the board's directory by its path at each reading: a board that has
// gone is met as the viewer would meet it, and one written anew in its place is read.
TEST(WebReader, TheBoardIsFoundByItsPathAtEachReading) {
  SampleBoard board;
  ReaderProcess reader({kReader});
  const fs::path directory = board.Directory();
  ReadingOutcome before = reader.Read(directory.string(), -1);
  ASSERT_TRUE(before.reading && before.reading->ok());

  const fs::path moved = directory.string() + ".old";
  fs::rename(directory, moved);
  ReadingOutcome gone = reader.Read(directory.string(), -1);
  ASSERT_TRUE(gone.reading);
  EXPECT_FALSE(gone.reader_failed);
  for (const std::optional<web::Fault>& fault : gone.reading->faults)
    EXPECT_EQ(fault, (web::Fault{0, {"ERROR:  Can't Open Config File!"}}));

  // Written anew in its place, with a node's user renamed.
  fs::create_directory(directory);
  for (const auto& entry : fs::directory_iterator(moved))
    fs::copy_file(entry.path(), directory / entry.path().filename());
  std::string nodes = testing_support::ReadText(directory / "NODES.SL2");
  const std::string& user = board.Sample().nodes.at(1).user_name;
  ASSERT_FALSE(user.empty());
  std::size_t at = nodes.find(user);
  ASSERT_NE(at, std::string::npos);
  nodes[at] = nodes[at] == 'Z' ? 'Y' : 'Z';
  testing_support::WriteBytes(directory / "NODES.SL2",
                              std::vector<std::uint8_t>(nodes.begin(), nodes.end()));
  ReadingOutcome after = reader.Read(directory.string(), -1);
  ASSERT_TRUE(after.reading && after.reading->ok());
  EXPECT_NE(after.reading->nodes, before.reading->nodes);
  fs::remove_all(moved);
}

// No descriptor for the reader's pipe is the server's own condition: no reading at all, and
// the reason, never a fault of the board.
TEST(WebReader, AShortageOfDescriptorsIsTheServersNotTheBoards) {
  SampleBoard board;
  ReaderProcess reader({kReader});
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> taken;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int descriptor; (descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    taken.push_back(descriptor);
  ReadingOutcome outcome = reader.Read(board.Directory().string(), -1);
  for (int descriptor : taken) close(descriptor);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(outcome.reading);
  EXPECT_EQ(outcome.trouble, "cannot make a pipe for the reader: Too many open files");
  ReadingOutcome later = reader.Read(board.Directory().string(), -1);
  ASSERT_TRUE(later.reading) << later.trouble;
  EXPECT_TRUE(later.reading->ok());
}

}  // namespace
