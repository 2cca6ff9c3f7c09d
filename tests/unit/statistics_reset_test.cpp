// F5 beside running nodes and on a full disk: a node that counts a call while the reset is
// under way must not have its count written over by the record the reset read before it, and a
// write that the disk cuts short must not leave the file shorter than its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bbslib/pause_ticks.h"
#include "bbslib/records.h"
#include "platform/dos_files.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_files.h"
#include "tests/support/program_end.h"
#include "tests/support/scoped_program.h"
#include "viewer/main_screen.h"
#include "viewer/viewer_settings.h"

namespace {

namespace dos = platform::dos;
namespace layout = bbslib::statlog_layout;
using testing_support::FileCall;
using testing_support::FileFault;
using testing_support::FileOp;

constexpr const char* kStatFile = "C:\\BBS\\STATLOG.SL2";
constexpr std::size_t kCallsSinceInstall = layout::CounterOffset(1, layout::kSinceInstall);

// A BBS node as the nodes update STATLOG.SL2: the record locked, read, a call counted, written
// back, unlocked. It tries once after every file call the viewer makes; a node that finds the
// record locked tries again at the next chance.
class CountingNode {
 public:
  explicit CountingNode(testing_support::FakeFileService& files) : files_(files) {}

  void TryToCount() {
    if (busy_) return;
    busy_ = true;
    std::uint16_t handle = 0;
    if (files_.Open(kStatFile, dos::kSharedReadWrite, handle) == dos::kOk) {
      if (files_.LockRegionOnce(dos::kLock, handle, 0, layout::kSize) == dos::kOk) {
        std::vector<std::uint8_t> record(layout::kSize);
        std::uint32_t moved = 0;
        if (files_.Seek(handle, 0) == dos::kOk &&
            files_.Read(handle, record.data(), layout::kSize, moved) == dos::kOk &&
            moved == layout::kSize) {
          bbslib::PutI32(&record[kCallsSinceInstall],
                         bbslib::GetI32(&record[kCallsSinceInstall]) + 1);
          if (files_.Seek(handle, 0) == dos::kOk &&
              files_.Write(handle, record.data(), layout::kSize, moved) == dos::kOk &&
              moved == layout::kSize)
            ++counted_;
        }
        files_.LockRegionOnce(dos::kUnlock, handle, 0, layout::kSize);
      } else {
        ++kept_out_;
      }
      files_.Close(handle);
    }
    busy_ = false;
  }
  int counted() const { return counted_; }
  int kept_out() const { return kept_out_; }

 private:
  testing_support::FakeFileService& files_;
  bool busy_ = false;
  int counted_ = 0, kept_out_ = 0;
};

// The services F5 needs, with STATLOG.SL2 holding `record`.
struct ResetBoard {
  explicit ResetBoard(std::vector<std::uint8_t> record)
      : services({.clock = &clock, .files = &files}) {
    platform::FileMode() = dos::kSharedReadWrite;
    viewer::Settings().StatFile = kStatFile;
    files.AddFile(kStatFile, std::move(record));
  }

  testing_support::FakeClock clock;
  testing_support::FakeFileService files;
  testing_support::ScopedProgram services;
};

TEST(StatisticsResetBesideNodes, NoCountANodeAddsDuringTheResetIsLost) {
  testing_support::FakeClock clock;
  testing_support::FakeFileService files;
  testing_support::ScopedProgram services({.clock = &clock, .files = &files});
  platform::FileMode() = dos::kSharedReadWrite;
  bbslib::DelayMethod() = 0xFF;  // no real pause between tries
  viewer::Settings().StatFile = kStatFile;
  clock.SetDate(2001, 2, 3);
  clock.SetTimeOfDay(4, 5, 6);

  std::vector<std::uint8_t> record(layout::kSize, 0);
  bbslib::PutI32(&record[kCallsSinceInstall], 5000);
  bbslib::PutI32(&record[layout::CounterOffset(1, layout::kSinceGlobalReset)], 77);
  files.AddFile(kStatFile, record);

  CountingNode node(files);
  files.on_call = [&](const FileCall&) { node.TryToCount(); };
  for (int reset = 0; reset < 3; ++reset) viewer::ResetStatistics();
  files.on_call = nullptr;

  const std::vector<std::uint8_t>& now = files.Bytes(kStatFile);
  ASSERT_EQ(now.size(), layout::kSize);
  ASSERT_GT(node.counted(), 0);
  EXPECT_EQ(bbslib::GetI32(&now[kCallsSinceInstall]), 5000 + node.counted())
      << node.counted() << " calls counted, " << node.kept_out() << " times kept out";
  EXPECT_EQ(bbslib::GetI32(&now[layout::CounterOffset(1, layout::kSinceGlobalReset)]), 0);
  // The node was kept out only while a reset held the record, and never left holding it.
  EXPECT_GT(node.kept_out(), 0);
  EXPECT_EQ(files.OpenHandleCount(), 0);
}

// A node that takes no locks (an emulator that ignores them) counting while the reset works on
// the record: a count made before the reset's last look at the file is kept; one that keeps
// coming on every look lets the reset through after a few rounds, with the node's latest
// record under it.
TEST(StatisticsResetBesideNodes, ALocklessNodesCountBeforeTheLastLookIsKept) {
  struct Case {
    const char* what;
    int counts;  // at the reset's reads, from the first on
  };
  for (Case c : {Case{"once, while the reset computes", 1}, Case{"at every look", 1000}}) {
    std::vector<std::uint8_t> record(layout::kSize, 0);
    bbslib::PutI32(&record[kCallsSinceInstall], 5000);
    ResetBoard board(record);
    testing_support::FakeFileService& files = board.files;

    int counted = 0, reads = 0;
    files.on_call = [&](const FileCall& call) {
      if (call.op != FileOp::Read || counted >= c.counts) return;
      ++reads;
      std::uint8_t* calls = &files.Bytes(kStatFile)[kCallsSinceInstall];
      bbslib::PutI32(calls, bbslib::GetI32(calls) + 1);  // straight into the file, no lock
      ++counted;
    };
    viewer::ResetStatistics();
    files.on_call = nullptr;
    const std::vector<std::uint8_t>& now = files.Bytes(kStatFile);
    if (c.counts == 1) {
      EXPECT_EQ(bbslib::GetI32(&now[kCallsSinceInstall]), 5001) << c.what;
      EXPECT_EQ(files.CallsOf(FileOp::Read).size(), 3u) << c.what;
    } else {
      // Bounded: the reset gave up looking again, and only the last count was in its window.
      EXPECT_LT(reads, 20) << c.what;
      EXPECT_EQ(bbslib::GetI32(&now[kCallsSinceInstall]), 5000 + counted - 1) << c.what;
    }
    EXPECT_EQ(files.CallsOf(FileOp::Write).size(), 1u) << c.what;
  }
}

// Files without locks (a share that offers none): no node can hold the record either, and the
// reset goes on without one.
TEST(StatisticsResetBesideNodes, FilesWithoutLocksAreResetWithoutOne) {
  std::vector<std::uint8_t> record(layout::kSize, 0);
  bbslib::PutI32(&record[layout::CounterOffset(2, layout::kSinceGlobalReset)], 12);
  ResetBoard board(record);
  testing_support::FakeFileService& files = board.files;
  files.lock_support = false;

  viewer::ResetStatistics();
  EXPECT_EQ(
      bbslib::GetI32(&files.Bytes(kStatFile)[layout::CounterOffset(2, layout::kSinceGlobalReset)]),
      0);
  // One try at the lock, no unlock of a lock never taken.
  EXPECT_EQ(files.CallsOf(FileOp::Lock).size(), 1u);
  EXPECT_EQ(files.OpenHandleCount(), 0);
}

TEST(StatisticsResetOnAFullDisk, EndsWith101AndNeverLeavesTheFileShort) {
  testing_support::FakeClock clock;
  std::vector<std::uint8_t> original(layout::kSize + 20);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7);
  for (std::uint32_t written : {0u, 1u, 600u, static_cast<std::uint32_t>(layout::kSize - 1)}) {
    testing_support::FakeFileService files;
    testing_support::ScopedProgram services({.clock = &clock, .files = &files});
    platform::FileMode() = dos::kSharedReadWrite;
    viewer::Settings().StatFile = kStatFile;
    files.AddFile(kStatFile, original);
    FileFault full;
    full.op = FileOp::Write;
    full.transfer = written;
    full.times = -1;
    files.Inject(full);
    EXPECT_TRUE(testing_support::EndsWith([] { viewer::ResetStatistics(); }, 101,
                                          "Runtime error 101 at write of C:\\BBS\\STATLOG.SL2."))
        << "a short write of " << written;
    // Whatever the disk took went over the old record in place; the rest is as it was.
    const std::vector<std::uint8_t>& now = files.Bytes(kStatFile);
    ASSERT_EQ(now.size(), original.size()) << written;
    EXPECT_TRUE(std::equal(now.begin() + written, now.end(), original.begin() + written))
        << written;
    EXPECT_EQ(files.OpenHandleCount(), 0);
  }
}

}  // namespace
