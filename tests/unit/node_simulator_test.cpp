// The node simulator against a board held in memory: what it writes, and that it writes it the
// way BBS nodes do, under region locks.
#include "tools/node_simulator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bbslib/records.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_files.h"
#include "tests/support/scoped_program.h"
#include "tools/sample_bbs.h"

namespace {

using namespace bbslib;
using namespace tools;
using testing_support::FakeFileService;
using testing_support::FileCall;
using testing_support::FileOp;

// The paths below are built from this string, so it must stay first: globals of one file are
// initialised in the order they are defined.
const std::string kDir = "C:\\BBS\\";
const std::string kConfig = kDir + "CONFIG.SL2";
const std::string kStat = kDir + "STATLOG.SL2";
const std::string kLog = kDir + "LOG.SL2";
const std::string kNodes = kDir + "NODES.SL2";
const std::string kUsers = kDir + "USER.SL2";

std::int64_t EntryOffsetOf(int entry) { return calllog_layout::EntryOffset(entry); }

class NodeSimulatorTest : public ::testing::Test {
 protected:
  NodeSimulatorTest() : services_({.clock = &clock_, .files = &files_}) {
    clock_.SetDate(2026, 12, 22);
    clock_.SetTimeOfDay(20, 15, 0);
    bbs_ = MakeSampleBbs(kDir, {});
    AddBoard();
  }

  // Puts all five files from bbs_ in place of whatever is there; a test that changes bbs_ first
  // gets a different board.
  void AddBoard() {
    files_.AddFile(kConfig, bbs_.config.Encode());
    files_.AddFile(kStat, bbs_.stat_log.Encode());
    files_.AddFile(kLog, bbs_.call_log.Encode());
    files_.AddFile(kNodes, EncodeNodeFile(bbs_.nodes));
    files_.AddFile(kUsers, bbs_.users.Encode());
  }

  // Another node's handle, holding a lock.
  std::uint16_t LockAsAnotherNode(const std::string& path, std::uint32_t offset,
                                  std::uint32_t length) {
    std::uint16_t handle = 0;
    // EXPECT rather than ASSERT, because ASSERT may only stand in a function that returns void.
    // The caller must close the handle, which also drops its lock.
    EXPECT_EQ(files_.Open(path, platform::dos::kSharedReadWrite, handle), 0);
    EXPECT_EQ(files_.LockRegionOnce(platform::dos::kLock, handle, offset, length), 0);
    return handle;
  }

  // Zero nodes lets the simulator take the count from CONFIG.SL2, which is 8 here. The fixed seed
  // makes the calls repeat from run to run, and the counting pause makes lock waits take no time;
  // it captures the fixture, so the options must not outlive it.
  SimulatorOptions Options(int nodes = 0) {
    SimulatorOptions options;
    options.nodes = nodes;
    options.seed = 42;
    options.pause = [this](int) { ++pauses_; };
    return options;
  }

  // A failed ASSERT leaves only this helper, not the test that called it.
  void StartOrFail(NodeSimulator& simulator) {
    std::string error;
    ASSERT_TRUE(simulator.Start(kConfig, error)) << error;
  }

  // Steps until `calls` more calls have come in.
  void StepUntilCalls(NodeSimulator& simulator, int calls) {
    int wanted = simulator.counts().calls + calls;
    // The limit on steps keeps a simulator that takes no calls from hanging the test, and the
    // final equality also fails if the last step brought in more than one call.
    for (int i = 0; i < 10000 && simulator.counts().calls < wanted; ++i) simulator.Step();
    ASSERT_EQ(simulator.counts().calls, wanted);
  }

  StatLogFile Stat() { return StatLogFile::Decode(files_.Bytes(kStat)); }
  CallLogFile Log() { return CallLogFile::Decode(files_.Bytes(kLog)); }

  // Declared before services_, which takes pointers to the clock and the files, so both outlive
  // it.
  testing_support::FakeClock clock_;
  FakeFileService files_;
  testing_support::ScopedProgram services_;
  SampleBbs bbs_;
  int pauses_ = 0;
};

TEST_F(NodeSimulatorTest, StartFindsTheFilesThroughConfigAndExtendsNodes) {
  NodeSimulator simulator(Options(19));
  StartOrFail(simulator);
  EXPECT_EQ(simulator.stat_path(), kStat);
  EXPECT_EQ(simulator.node_path(), kNodes);
  EXPECT_EQ(simulator.log_path(), kLog);
  EXPECT_EQ(simulator.user_path(), kUsers);
  EXPECT_EQ(simulator.nodes(), 19);
  // Records 9 to 19 are added, zero, each under its lock; the first nine are kept.
  const Bytes& nodes = files_.Bytes(kNodes);
  ASSERT_EQ(nodes.size(), 20u * 128);
  EXPECT_EQ(Bytes(nodes.begin(), nodes.begin() + 9 * 128), EncodeNodeFile(bbs_.nodes));
  EXPECT_EQ(Bytes(nodes.begin() + 9 * 128, nodes.end()), Bytes(11 * 128, 0));
  int locks = 0;
  // Unlocks and the lock of the board-in-use mark are left out, which leaves one lock for each
  // added record: 9 to 19 are 11.
  for (const FileCall& call : files_.calls()) {
    locks += call.op == FileOp::Lock && call.detail == platform::dos::kLock &&
             call.path == kNodes && call.offset < kBoardInUseMark;
  }
  EXPECT_EQ(locks, 11);

  // NODES.SL2 now has 20 records, yet the count comes from the configuration again. The first
  // simulator is still alive and holds the mark, so the second must start without keeping a handle
  // of its own.
  NodeSimulator from_config(Options());
  StartOrFail(from_config);
  EXPECT_EQ(from_config.nodes(), 8);
  EXPECT_EQ(files_.OpenHandleCount(), 1) << "the first simulator's mark of the board in use";
}

TEST_F(NodeSimulatorTest, TheBoardIsMarkedInUseForAsLongAsTheSimulatorRuns) {
  // The probe uses a handle of its own, so that it sees the board as another node would.
  std::uint16_t other = 0;
  ASSERT_EQ(files_.Open(kNodes, platform::dos::kSharedReadWrite, other), 0);
  auto marked = [&] {
    return files_.RegionBusy(other, kBoardInUseMark, 1, platform::RegionUse::Write);
  };
  for (bool lockless : {false, true}) {
    {
      // The inner block ends the simulator's life before the last check, which shows that its
      // destruction gives the mark up.
      SimulatorOptions options = Options();
      options.lockless = lockless;
      NodeSimulator simulator(options);
      EXPECT_FALSE(marked());
      StartOrFail(simulator);
      EXPECT_TRUE(marked()) << lockless;
      for (int i = 0; i < 50; ++i) simulator.Step();
      EXPECT_TRUE(marked()) << lockless;
      // No reader of the nodes meets it.
      EXPECT_FALSE(files_.RegionBusy(other, 0, 251 * 128, platform::RegionUse::Read));
    }
    EXPECT_FALSE(marked()) << lockless;
  }
  files_.Close(other);
  EXPECT_EQ(files_.OpenHandleCount(), 0);
}

// The sample generator run over the board the simulator writes: fewer users, other callers on
// the nodes, fewer nodes. Before, a node's caller was looked up past the end of the shorter user
// list.
TEST_F(NodeSimulatorTest, ABoardWrittenAnewIsReadAgainAndOnlyItsOwnUsersAreShown) {
  std::vector<std::string> said;
  SimulatorOptions options = Options();
  options.log = [&](const std::string& line) { said.push_back(line); };
  NodeSimulator simulator(options);
  StartOrFail(simulator);
  // Five added users make the simulator's list longer than the user file put in its place below,
  // which is when an old user number could point past the end.
  for (int i = 0; i < 3000 && simulator.counts().new_users < 5; ++i) simulator.Step();
  ASSERT_GE(simulator.counts().new_users, 5);

  struct Case {
    const char* what;
    std::function<void(FakeFileService&)> rewrite;
  };
  // The cases build on each other: the second puts the default users into the board of three nodes
  // that the first left behind.
  const Case cases[] = {
      {"every file",
       [this](FakeFileService&) {
         SampleBbsOptions other;
         other.seed = 7;
         other.node_count = 3;
         bbs_ = MakeSampleBbs(kDir, other);
         AddBoard();
       }},
      // Users fewer than before, the node records as they were: noticed when a user is added.
      {"the users alone",
       [this](FakeFileService& files) {
         files.AddFile(kUsers, MakeSampleBbs(kDir, {}).users.Encode());
       }},
  };
  for (const Case& c : cases) {
    said.clear();
    c.rewrite(files_);
    const int board_nodes = bbs_.config.node_count;
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(simulator.Step()) << simulator.stop_reason();
    EXPECT_EQ(simulator.nodes(), board_nodes) << c.what;
    EXPECT_NE(std::find(said.begin(), said.end(), "the board was written anew: reading it again"),
              said.end())
        << c.what;

    std::set<std::string> names;
    const Bytes& users = files_.Bytes(kUsers);
    // Users follow a 268-byte header in records of 256 bytes. A node shows the alternate name if
    // there is one, otherwise the primary, cut to the 29 characters a node record holds.
    for (std::size_t offset = 268; offset < users.size(); offset += 256) {
      UserRecord user = UserRecord::Decode(&users[offset]);
      names.insert(
          (user.alternate_name.empty() ? user.primary_name : user.alternate_name).substr(0, 29));
    }
    const Bytes& nodes = files_.Bytes(kNodes);
    for (int node = 1; node <= board_nodes; ++node) {
      NodeRecord record = NodeRecord::Decode(&nodes[node * 128]);
      if (!record.user_name.empty()) {
        EXPECT_EQ(names.count(record.user_name), 1u) << c.what << ": " << record.user_name;
      }
    }
    const CallLogFile log = Log();
    const int user_count = static_cast<int>(names.size());
    // Only the newest entry is checked: when the users alone are replaced, older entries may still
    // carry numbers from the longer list. The count is of different names, so two users shown
    // alike would make the limit too low.
    EXPECT_LE(log.Entry(CallLogFile::EntryNamed(log.newest_entry)).user_number, user_count);
  }
}

TEST_F(NodeSimulatorTest, ABoardThatCannotBeReadAgainStopsTheSimulatorWithAReason) {
  NodeSimulator simulator(Options());
  StartOrFail(simulator);
  // Some calls come first so that the simulator has put records of its own into NODES.SL2; the
  // zero records below then differ from them.
  StepUntilCalls(simulator, 3);
  // A node record that is not what the simulator wrote there, and no CONFIG.SL2 to read again.
  files_.AddFile(kNodes, Bytes(9 * 128, 0));
  files_.Remove(kConfig);
  bool stopped = false;
  // Step returns false once the simulator has stopped; the change is not necessarily met in the
  // first step, so up to 200 are allowed.
  for (int i = 0; i < 200 && !stopped; ++i) stopped = !simulator.Step();
  ASSERT_TRUE(stopped);
  EXPECT_NE(
      simulator.stop_reason().find("written anew and cannot be read again: cannot read " + kConfig),
      std::string::npos)
      << simulator.stop_reason();
  EXPECT_GT(pauses_, 0) << "a board being written is given a moment";
  const Bytes nodes = files_.Bytes(kNodes), log = files_.Bytes(kLog), stat = files_.Bytes(kStat);
  EXPECT_FALSE(simulator.Step());
  EXPECT_EQ(files_.Bytes(kNodes), Bytes(9 * 128, 0)) << "the other board's records are kept";
  EXPECT_EQ(files_.Bytes(kLog), log);
  EXPECT_EQ(files_.Bytes(kStat), stat);
  EXPECT_EQ(files_.OpenHandleCount(), 0) << "its mark is given up too";
}

TEST_F(NodeSimulatorTest, StartRefusesABoardItCannotRun) {
  struct Case {
    const char* what;
    std::function<void(FakeFileService&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"no config", [](FakeFileService& f) { f.Remove(kConfig); }, "cannot read"},
      {"short config", [](FakeFileService& f) { f.AddFile(kConfig, Bytes(6857, 0)); }, "6857"},
      {"no users", [](FakeFileService& f) { f.Remove(kUsers); }, "USER.SL2"},
      {"user header only", [](FakeFileService& f) { f.AddFile(kUsers, Bytes(268, 0)); },
       "USER.SL2"},
      {"no statistics", [](FakeFileService& f) { f.Remove(kStat); }, "STATLOG.SL2"},
      {"no nodes", [](FakeFileService& f) { f.Remove(kNodes); }, "NODES.SL2"},
  };
  for (const Case& c : cases) {
    // Assigned in place rather than made anew, since services_ holds the address of files_; each
    // case thus starts from a whole board with one thing spoilt.
    files_ = FakeFileService();
    AddBoard();
    c.spoil(files_);
    NodeSimulator simulator(Options());
    std::string error;
    EXPECT_FALSE(simulator.Start(kConfig, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST_F(NodeSimulatorTest, EveryWriteIsInsideItsOwnLockAndEveryLockIsReleased) {
  NodeSimulator simulator(Options(19));
  StartOrFail(simulator);
  for (int i = 0; i < 3000; ++i) simulator.Step();
  // Without enough calls and at least one new user the replay below could pass while hardly
  // checking anything.
  ASSERT_GT(simulator.counts().calls, 50);
  ASSERT_GT(simulator.counts().new_users, 0);

  struct Region {
    std::int64_t offset;
    std::uint32_t length;
  };
  // Locks belong to a handle, so the replay keeps a list for each. A handle number may be used
  // again after a close, which works because a close with a lock still held fails the test.
  std::map<std::uint16_t, std::vector<Region>> held;
  std::set<std::string> written;
  int writes = 0;
  for (const FileCall& op : files_.calls()) {
    std::vector<Region>& regions = held[op.handle];
    switch (op.op) {
      case FileOp::Lock:
        ASSERT_EQ(op.result, 0);
        if (op.detail == platform::dos::kLock) {
          regions.push_back({op.offset, op.count});
        } else {
          // An unlock must name exactly the offset and length of a lock, as DOS requires; part of
          // a region or two joined ones do not match.
          auto lock = std::find_if(regions.begin(), regions.end(), [&](const Region& r) {
            return r.offset == op.offset && r.length == op.count;
          });
          ASSERT_NE(lock, regions.end()) << "unlock of a region not locked, " << op.path;
          regions.erase(lock);
        }
        break;
      case FileOp::Write: {
        ASSERT_EQ(op.result, 0);
        // One region must hold the whole write: 128 bytes at 1152 need a lock that starts at 1152
        // or before and reaches 1280. Two adjoining locks that share the write between them do not
        // count.
        bool covered = std::any_of(regions.begin(), regions.end(), [&](const Region& r) {
          return r.offset <= op.offset && op.offset + op.count <= r.offset + r.length;
        });
        ASSERT_TRUE(covered) << "write of " << op.count << " at " << op.offset << " of " << op.path
                             << " outside a lock";
        written.insert(op.path);
        ++writes;
        break;
      }
      case FileOp::Close:
        ASSERT_TRUE(regions.empty()) << "closed with a lock held, " << op.path;
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(written, (std::set<std::string>{kStat, kLog, kNodes, kUsers}));
  EXPECT_GT(writes, 3000);
  EXPECT_EQ(files_.OpenHandleCount(), 1) << "the mark of the board in use";
  // No other node holds a lock here, so no update has a reason to be given up.
  EXPECT_EQ(simulator.counts().skipped_updates, 0);

  // What the nodes show is a caller's name, or nobody; and a status code the viewer knows.
  std::set<std::string> names;
  const Bytes& users = files_.Bytes(kUsers);
  for (std::size_t offset = 268; offset < users.size(); offset += 256) {
    UserRecord user = UserRecord::Decode(&users[offset]);
    names.insert(
        (user.alternate_name.empty() ? user.primary_name : user.alternate_name).substr(0, 29));
  }
  const std::set<int> codes = {0, 1, 2, 3, 4, 5, 6, 7, 50, 51, 52, 53, 99};
  const Bytes& nodes = files_.Bytes(kNodes);
  for (int node = 1; node <= 19; ++node) {
    NodeRecord record = NodeRecord::Decode(&nodes[node * 128]);
    EXPECT_EQ(codes.count(record.status), 1u) << node;
    if (record.user_name.empty()) {
      EXPECT_TRUE(record.status == 0 || record.status == 99) << node;
    } else {
      EXPECT_EQ(names.count(record.user_name), 1u) << record.user_name;
    }
  }
}

TEST_F(NodeSimulatorTest, CallsGoIntoTheRingAfterTheNewestWrappingAt75) {
  CallLogFile log = bbs_.call_log;
  // From 74 the three calls go into 75, 1 and 2, so the wrap falls in the middle.
  log.newest_entry = 74;
  files_.AddFile(kLog, log.Encode());
  NodeSimulator simulator(Options());
  StartOrFail(simulator);
  files_.ClearCalls();
  StepUntilCalls(simulator, 3);

  CallLogFile after = Log();
  EXPECT_EQ(after.newest_entry, 2);
  const int users = static_cast<int>(files_.Bytes(kUsers).size() - 268) / 256;
  for (int entry : {75, 1, 2}) {
    const CallLogEntry& call = after.Entry(entry);
    EXPECT_GE(call.user_number, 1) << entry;
    EXPECT_LE(call.user_number, users) << entry;
    EXPECT_EQ(call.call_date, (PackedDate{26, 12, 22})) << entry;
    EXPECT_EQ(call.call_time, (PackedTime{20, 15})) << entry;
    EXPECT_GE(call.spare, 1) << "the node of the call";
    EXPECT_LE(call.spare, 8);
  }
  for (int entry = 3; entry <= 74; ++entry) EXPECT_EQ(after.Entry(entry), log.Entry(entry));

  // Each call: the entry is written before the number that names it.
  std::vector<std::int64_t> log_writes;
  for (const FileCall& call : files_.calls()) {
    if (call.op == FileOp::Write && call.path == kLog) log_writes.push_back(call.offset);
  }
  // Offset 0 holds the number of the newest entry. Since it is written last, a reader between the
  // two writes still finds the previous, complete entry.
  EXPECT_EQ(log_writes, (std::vector<std::int64_t>{EntryOffsetOf(75), 0, EntryOffsetOf(1), 0,
                                                   EntryOffsetOf(2), 0}));
}

TEST_F(NodeSimulatorTest, CountersOfTheRightGroupRiseInPlace) {
  const Bytes before = files_.Bytes(kStat);
  const StatLogFile stat = Stat();
  NodeSimulator simulator(Options());
  StartOrFail(simulator);
  for (int i = 0; i < 400; ++i) simulator.Step();
  const SimulatorCounts& counts = simulator.counts();
  ASSERT_GT(counts.calls, 10);

  StatLogFile now = Stat();
  auto rose_by = [&](int group, int by) {
    const CounterGroup& was = stat.Group(group);
    EXPECT_EQ(now.Group(group), (CounterGroup{was.today + by, was.since_sysop_session + by,
                                              was.since_global_reset + by, was.since_install + by}))
        << "group " << group;
  };
  rose_by(kCallsGroup, counts.calls);
  rose_by(kNewUsersGroup, counts.new_users);
  // How often these groups rise depends on the random choices, so only a fall is ruled out here.
  for (int group = 2; group <= 6; ++group) {
    EXPECT_GE(now.Group(group).since_install, stat.Group(group).since_install);
  }
  EXPECT_GT(now.Group(kMessagesGroup).today + now.Group(kDownloadsGroup).today,
            stat.Group(kMessagesGroup).today + stat.Group(kDownloadsGroup).today);
  // Dates, times, filler and the groups the viewer does not show are as they were.
  const Bytes& after = files_.Bytes(kStat);
  ASSERT_EQ(after.size(), 1044u);
  // The bytes between, 20 to 115, are 96: six groups of four 32-bit counters. Nothing outside them
  // may change.
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 20), Bytes(before.begin(), before.begin() + 20));
  EXPECT_EQ(Bytes(after.begin() + 116, after.end()), Bytes(before.begin() + 116, before.end()));
  // New users are in USER.SL2.
  EXPECT_EQ(files_.Bytes(kUsers).size(), bbs_.users.Encode().size() + 256u * counts.new_users);
}

TEST_F(NodeSimulatorTest, ACounterAtItsLimitWraps) {
  StatLogFile stat = bbs_.stat_log;
  // This is the largest signed 32-bit value, so one call takes it to -2147483648, which is written
  // below as a subtraction because 2147483648 does not fit an int.
  stat.Group(kCallsGroup).since_install = 2147483647;
  files_.AddFile(kStat, stat.Encode());
  NodeSimulator simulator(Options());
  StartOrFail(simulator);
  StepUntilCalls(simulator, 1);
  EXPECT_EQ(Stat().Group(kCallsGroup).since_install, -2147483647 - 1);
}

TEST_F(NodeSimulatorTest, AStatLogBeingRecreatedIsLeftAloneAndReadAgainNextTime) {
  NodeSimulator simulator(Options());
  StartOrFail(simulator);
  // The viewer's reset has just emptied the file and not yet written the record.
  files_.AddFile(kStat, {});
  StepUntilCalls(simulator, 2);
  EXPECT_TRUE(files_.Bytes(kStat).empty()) << "never a short STATLOG.SL2";
  EXPECT_GT(simulator.counts().skipped_updates, 0);
  CallLogFile log = Log();
  EXPECT_EQ(log.newest_entry,
            CallLogFile::NextEntry(CallLogFile::NextEntry(bbs_.call_log.newest_entry)))
      << "the other files go on";

  // The reset record is written: the next call counts from it.
  StatLogFile reset = bbs_.stat_log;
  for (int group = 1; group <= 6; ++group) reset.Group(group).since_global_reset = 0;
  files_.AddFile(kStat, reset.Encode());
  StepUntilCalls(simulator, 1);
  // One, not three: the two calls that found the file empty are not made up for. It also shows
  // that the simulator counts from the record in the file and not from values it remembered.
  EXPECT_EQ(Stat().Group(kCallsGroup).since_global_reset, 1);
  EXPECT_EQ(Stat().Group(kCallsGroup).since_install, reset.Group(kCallsGroup).since_install + 1);
}

TEST_F(NodeSimulatorTest, ARegionLockedByAnotherNodeIsWaitedForThenGivenUp) {
  NodeSimulator simulator(Options());
  StartOrFail(simulator);
  std::uint16_t other = LockAsAnotherNode(kStat, 0, 1044);
  const Bytes before = files_.Bytes(kStat);
  StepUntilCalls(simulator, 1);
  EXPECT_EQ(files_.Bytes(kStat), before);
  EXPECT_GT(pauses_, 0);
  EXPECT_GT(simulator.counts().lock_waits, 0);
  EXPECT_GT(simulator.counts().skipped_updates, 0);
  EXPECT_EQ(files_.OpenHandleCount(), 2) << "the other node's and the mark of the board in use";

  // Closing the handle drops its lock. The call counted next adds one only, so the update given up
  // above is lost and not kept for later.
  files_.Close(other);
  const std::int32_t calls = Stat().Group(kCallsGroup).since_install;
  StepUntilCalls(simulator, 1);
  EXPECT_EQ(Stat().Group(kCallsGroup).since_install, calls + 1);
}

TEST_F(NodeSimulatorTest, TodaysCountersStartAgainAfterMidnight) {
  clock_.SetTimeOfDay(23, 58, 0);
  NodeSimulator simulator(Options());
  StartOrFail(simulator);
  StepUntilCalls(simulator, 1);
  const StatLogFile evening = Stat();
  // The clock advances in hundredths of a second: 5 * 60 * 100 is 30000, five minutes, which also
  // carries the date over.
  clock_.Advance(5 * 60 * 100);  // 00:03 on the 23rd
  StepUntilCalls(simulator, 1);
  StatLogFile morning = Stat();
  EXPECT_EQ(morning.Group(kCallsGroup).today, 1);
  EXPECT_EQ(morning.Group(kCallsGroup).since_install, evening.Group(kCallsGroup).since_install + 1);
  // Every group counts today only what came after midnight.
  for (int group = 1; group <= 6; ++group) {
    // The growth since the evening reading is all from after midnight, so it must equal today's
    // count; a group with no growth must have gone back to zero.
    EXPECT_EQ(morning.Group(group).today,
              morning.Group(group).since_install - evening.Group(group).since_install)
        << group;
  }
  EXPECT_EQ(Log().Entry(Log().newest_entry).call_date, (PackedDate{26, 12, 23}));
}

}  // namespace
