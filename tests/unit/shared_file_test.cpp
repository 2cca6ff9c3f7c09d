/*
 * Drives the shared-file calls on a fake machine and judges them by the file calls made, the
 * hundredths that passed on its clock and the lines on its screen. A typical case adds a file
 * image, opens it, clears the recorded calls, sets up a fault, a stale size or another node's
 * lock, and then makes the call under test. Calls expected to end the program go inside Run, which
 * hands back the exit code, so the checks on screen and calls follow it. Table-driven cases build
 * a new machine for each row, so that calls, faults and screen lines of one row cannot reach the
 * next.
 */
#include "bbslib/shared_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbslib/multitasker.h"
#include "platform/dos_files.h"
#include "tests/support/bbs_images.h"
#include "tests/support/fake_machine.h"

namespace {

using testing_support::FileCall;
using testing_support::FileFault;
using testing_support::FileOp;
using testing_support::RecordImage;
using testing_support::SharedFileImage;
using Lines = std::vector<std::string>;

// Compared with the screen as whole lines, so wording, spelling and the closing empty line must
// match what the program prints, character for character.
const Lines kAdviceFor100 = {
    "This error usually indicates that a data file is corrupt. If the error occured",
    "on a message subboard or file area, use the CONFIG program to repair the area.",
    "If it occured on the User or Alias file, run User/Balance. If you cannot",
    "resolve the problem, try restoring the affected files from your last backup.",
    "",
};

// The first list is taken by value and extended, so a shared constant such as kAdviceFor100 can be
// passed on either side and stays unchanged.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Starts each test with the library running and file_ named but not open, so the test can still
// choose the image, its attributes and any stale size before OpenShared sees the file.
class SharedFileTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "C:\\BBS\\USER.SL2";

  void SetUp() override {
    machine_.StartLibrary();
    bbslib::InitShared(file_);
    file_.file.Assign(kPath);
  }
  // Opens a file of `records` records of 100 bytes from offset 300.
  void OpenStandard(int records = 5) {
    // With the defaults, record n starts at 300 + (n - 1) * 100: record 1 at 300, record 5 at 700,
    // and the file ends at 800.
    machine_.files.AddFile(kPath, SharedFileImage(100, 300, records));
    // A fatal assertion in a helper leaves only the helper, so the calling test would carry on
    // with a closed file.
    ASSERT_TRUE(bbslib::OpenShared(file_));
    // The open has its own header read; clearing here lets a test count just the calls it causes.
    machine_.files.ClearCalls();
  }
  // Takes a byte offset, not a record number. It runs outside Run, so it suits reads that should
  // succeed; a read meant to end the program is made inside Run instead.
  std::vector<std::uint8_t> Read(std::int32_t offset, std::uint16_t count) {
    std::vector<std::uint8_t> buffer(count);
    bbslib::ReadBlock(file_.file, buffer.data(), offset, count);
    return buffer;
  }

  // A machine of its own, the library started and USER.SL2 named, for cases that each need a
  // fresh start.
  struct Fresh : testing_support::FakeMachine {
    // The library must be started on this machine before the file is used. The machine is the base
    // class, so it is built before shared and destroyed after it.
    Fresh() {
      StartLibrary();
      shared.file.Assign(kPath);
    }
    bbslib::SharedFile shared;
  };

  testing_support::FakeMachine machine_;
  bbslib::SharedFile file_;
};

// The record size and data start differ from the 100 and 300 used elsewhere, so the values must
// come from the file. The header costs a single 12-byte read at offset 0, and its raw bytes are
// kept beside the decoded fields.
TEST_F(SharedFileTest, OpenSharedLoadsTheHeaderThroughAnOpenInTheSharedMode) {
  machine_.files.AddFile(kPath, SharedFileImage(256, 1024, 3));
  ASSERT_TRUE(bbslib::OpenShared(file_));
  EXPECT_TRUE(file_.IsOpen);
  EXPECT_EQ(file_.RecordSize, 256);
  EXPECT_EQ(file_.DataStart, 1024);
  EXPECT_EQ(file_.LockCount, 0);
  EXPECT_EQ(file_.cache.CacheCapacity, 0);
  EXPECT_EQ(file_.HeaderCopy[0], 0x4B);
  EXPECT_EQ(bbslib::LastIoError(), 0);
  auto opens = machine_.files.CallsOf(FileOp::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].detail, platform::dos::kSharedReadWrite);
  auto reads = machine_.files.CallsOf(FileOp::Read);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, 0);
  EXPECT_EQ(reads[0].count, 12u);
}

TEST_F(SharedFileTest, MissingFileIsAQuietFalseAndItsCodeIsRepeatedAtTheEnd) {
  // With the directory present only the file itself is missing, which DOS reports as 2; a missing
  // path would be 3.
  machine_.files.AddDirectory("C:\\BBS");
  std::int64_t start = 0;
  int code = machine_.Run([&] {
    EXPECT_FALSE(bbslib::OpenShared(file_));
    EXPECT_FALSE(file_.IsOpen);
    EXPECT_EQ(bbslib::LastIoError(), 2);
    EXPECT_TRUE(machine_.Screen().empty());
    // Taken as the last step of the body, so the time measured below belongs to the closing report
    // alone.
    start = machine_.clock.Hundredths();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(machine_.Screen(), Lines{"I/O Error Code = 2"});
  // A tick is about 1/18.2 second, so 4 ticks come to 22 hundredths.
  EXPECT_GE(machine_.clock.Hundredths() - start, 22);  // the 4-tick pause
}

TEST_F(SharedFileTest, ShortHeaderIsRefreshedOnceThenReportedWithAdvice) {
  // Five bytes cannot fill the 12-byte header, so the read comes up short without any DOS error
  // and is reported as 100.
  machine_.files.AddFile(kPath, std::vector<std::uint8_t>(5, 1));
  EXPECT_EQ(machine_.Run([&] { bbslib::OpenShared(file_); }), 2);
  EXPECT_EQ(
      machine_.Screen(),
      Concat({"READ Error 100 on file C:\\BBS\\USER.SL2", "I/O Error Code = 100"}, kAdviceFor100));
  // The refresh looked through a second handle, found nothing more and closed it.
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Open).size(), 2u);
  // One read before the refresh and one after it. The file really is 5 bytes long, so there is no
  // tail to rewrite and the second read settles the matter.
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Read).size(), 2u);
  EXPECT_TRUE(machine_.files.CallsOf(FileOp::Write).empty());
  EXPECT_EQ(machine_.files.OpenHandleCount(), 1);  // the user file's own, left by the end
}

TEST_F(SharedFileTest, StaleSizeIsRefreshedByRewritingTheTailThroughTheStaleHandle) {
  // The image is 300 + 3 * 100 = 600 bytes, but the handle will believe in 400: record 1 is
  // visible, records 2 and 3 are not.
  std::vector<std::uint8_t> image = SharedFileImage(100, 300, 3);
  machine_.files.AddFile(kPath, image);
  machine_.files.StaleSizeOnNextOpen(kPath, 400);  // record 2 and 3 added by another node
  ASSERT_TRUE(bbslib::OpenShared(file_));
  machine_.files.ClearCalls();

  // Record 3 starts at 500, past the size the handle knows, so the first attempt comes up short
  // and sets off the refresh.
  EXPECT_EQ(Read(500, 100), RecordImage(3, 100));
  EXPECT_TRUE(machine_.Screen().empty());
  EXPECT_EQ(bbslib::LastIoError(), 0);
  // The refresh writes back the bytes already there, so the file's content must not change.
  EXPECT_EQ(machine_.files.Bytes(kPath), image);
  auto writes = machine_.files.CallsOf(FileOp::Write);
  ASSERT_EQ(writes.size(), 1u);
  // The write has to go through the stale handle, since that is the one whose known size must
  // grow. It covers 400 to 599, the 200 bytes the handle did not know of.
  EXPECT_EQ(writes[0].handle, file_.file.Handle());
  EXPECT_EQ(writes[0].offset, 400);
  EXPECT_EQ(writes[0].count, 200u);
  // The second handle and the buffer used for the refresh have both been given back.
  EXPECT_EQ(machine_.files.OpenHandleCount(), 1);
  EXPECT_EQ(machine_.heap.Outstanding(), 0);
}

// A file the account may only read (the fake's read-only attribute) is opened for reading
// only and read as any other; a write through it is refused at once (no wait, no call that
// reaches the file) and reported; a short read is not refreshed through it.
TEST_F(SharedFileTest, FileThatMayOnlyBeReadIsReadAndAWriteToItFailsAtOnce) {
  std::vector<std::uint8_t> image = SharedFileImage(100, 300, 3);
  machine_.files.AddFile(kPath, image, platform::dos::kArchive | platform::dos::kReadOnly);
  machine_.files.StaleSizeOnNextOpen(kPath, 400);  // as though a node had added records
  ASSERT_TRUE(bbslib::OpenShared(file_));
  EXPECT_TRUE(file_.file.ForReadingOnly());
  auto opens = machine_.files.CallsOf(FileOp::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].detail, platform::dos::kSharedRead);
  // Record 1 lies at 300 to 399, inside the 400 bytes this handle knows, so it is read without
  // needing a refresh.
  EXPECT_EQ(Read(300, 100), RecordImage(1, 100));
  machine_.files.ClearCalls();

  const std::int64_t start = machine_.clock.Hundredths();
  EXPECT_EQ(machine_.Run([&] { bbslib::WriteRecord(file_, 1, RecordImage(7, 100).data()); }), 2);
  EXPECT_EQ(machine_.Screen(),
            (Lines{"WRITE Error 5 on file C:\\BBS\\USER.SL2", "I/O Error Code = 5"}));
  // One 9-tick pause would add about 49 hundredths, so a limit of 23 rules out even a single
  // retry.
  EXPECT_LE(machine_.clock.Hundredths() - start, 23);  // the closing report's 4 ticks alone
  EXPECT_TRUE(machine_.files.CallsOf(FileOp::Write).empty());
  EXPECT_EQ(machine_.files.Bytes(kPath), image);

  // Beyond the end this handle knows: read again as it stands, nothing written to refresh it.
  Fresh fresh;
  fresh.files.AddFile(kPath, image, platform::dos::kArchive | platform::dos::kReadOnly);
  fresh.files.StaleSizeOnNextOpen(kPath, 400);
  EXPECT_EQ(fresh.Run([&] {
    // The open needs only the header at the start and succeeds despite the stale size; it is the
    // read at 500 that ends the program with code 2.
    ASSERT_TRUE(bbslib::OpenShared(fresh.shared));
    std::vector<std::uint8_t> buffer(100);
    bbslib::ReadBlock(fresh.shared.file, buffer.data(), 500, 100);
  }),
            2);
  // Just the first line is compared, because the advice for code 100 follows it on the screen.
  EXPECT_EQ(fresh.Screen().front(), "READ Error 100 on file C:\\BBS\\USER.SL2");
  EXPECT_TRUE(fresh.files.CallsOf(FileOp::Write).empty());
  EXPECT_EQ(fresh.files.Bytes(kPath), image);
}

// Each piece is the smallest of what is left, the heap room and 65535. For a tail of 150000 that
// gives 65535 twice and then 150000 - 131070 = 18930; with no heap, 1100 bytes go as 512, 512 and
// 76.
TEST_F(SharedFileTest, RefreshMovesTheTailInPiecesThatFitTheHeapAndATransfer) {
  struct Case {
    std::size_t heap_room;
    std::int32_t tail;
    std::vector<std::uint32_t> pieces;
  };
  const Case cases[] = {
      {1 << 20, 3000, {3000}},
      {1 << 20, 150000, {65535, 65535, 18930}},  // a transfer's count is 16 bits
      {1000, 3000, {1000, 1000, 1000}},
      {0, 1100, {512, 512, 76}},  // no heap at all: a small buffer of the layer's own
  };
  for (const Case& c : cases) {
    Fresh fresh;
    // A header of 12 bytes and no records; the rest of the file is filled in below as plain bytes.
    std::vector<std::uint8_t> image = SharedFileImage(10, 12, 0);
    image.resize(100 + static_cast<std::size_t>(c.tail));
    // Multiplying by 7 gives a pattern that repeats only every 256 bytes, so a piece shifted by a
    // few bytes would change the image. Shifts by multiples of 256 would not show here, which is
    // why the write offsets are checked too.
    for (std::size_t i = 12; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    fresh.files.AddFile(kPath, image);
    // The handle knows the first 100 bytes, so the hidden part is exactly c.tail bytes long.
    fresh.files.StaleSizeOnNextOpen(kPath, 100);
    ASSERT_TRUE(bbslib::OpenShared(fresh.shared));
    // Limited only after the open, so the shortage falls on the refresh.
    fresh.heap.SetRoom(c.heap_room);
    std::vector<std::uint8_t> buffer(8);
    // The last 8 bytes lie at the far end of the tail, so they can be read only once the entire
    // tail has been made known.
    bbslib::ReadBlock(fresh.shared.file, buffer.data(), static_cast<std::int32_t>(image.size()) - 8,
                      8);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(image.end() - 8, image.end()));
    std::vector<std::uint32_t> pieces;
    std::int64_t next = 100;
    for (const FileCall& write : fresh.files.CallsOf(FileOp::Write)) {
      // Each write must begin where the one before ended, starting at 100, which leaves neither
      // gaps nor overlaps.
      EXPECT_EQ(write.offset, next);
      next += write.count;
      pieces.push_back(write.count);
    }
    EXPECT_EQ(pieces, c.pieces) << c.heap_room << " " << c.tail;
    EXPECT_EQ(fresh.files.Bytes(kPath), image);
    EXPECT_EQ(fresh.heap.Outstanding(), 0);
  }
}

// A file that is not open gives 103 before any read call is made, while codes 6 and 2 come back
// from one real attempt. Neither kind is waited out or refreshed, as waiting could not change the
// answer.
TEST_F(SharedFileTest, TransferThatCannotRetryEndsAtOnce) {
  struct Case {
    bool open;
    std::uint16_t code;
  };
  for (Case c : {Case{false, 103}, Case{true, 6}, Case{true, 2}}) {
    Fresh fresh;
    fresh.files.AddFile(kPath, SharedFileImage(100, 300, 2));
    if (c.open) {
      ASSERT_TRUE(bbslib::OpenShared(fresh.shared));
    }
    fresh.files.ClearCalls();
    // A count of -1 makes the fault last, so a retry would meet it again and show up in the number
    // of reads.
    fresh.files.Inject(FileFault{FileOp::Read, c.code, -1});
    std::vector<std::uint8_t> buffer(100);
    EXPECT_EQ(fresh.Run([&] { bbslib::ReadBlock(fresh.shared.file, buffer.data(), 300, 100); }), 2);
    EXPECT_EQ(fresh.Screen(),
              (Lines{"READ Error " + std::to_string(c.code) + " on file C:\\BBS\\USER.SL2",
                     "I/O Error Code = " + std::to_string(c.code)}));
    EXPECT_EQ(fresh.files.CallsOf(FileOp::Read).size(), c.open ? 1u : 0u);
    EXPECT_TRUE(fresh.files.CallsOf(FileOp::Open).empty());  // no refresh
  }
}

// Codes 33 and 5 are treated as conflicts that may pass, so they are retried, for reads and writes
// alike. With nine ticks near 49 hundredths, 121 pauses take about 5929 hundredths, close to a
// minute, before the error is reported.
TEST_F(SharedFileTest, LastingConflictIsTried121TimesWithNineTickPauses) {
  struct Case {
    FileOp op;
    std::uint16_t code;
    const char* kind;
  };
  for (Case c : {Case{FileOp::Read, 33, "READ"}, Case{FileOp::Write, 5, "WRITE"}}) {
    Fresh fresh;
    fresh.files.AddFile(kPath, SharedFileImage(100, 300, 2));
    ASSERT_TRUE(bbslib::OpenShared(fresh.shared));
    fresh.files.ClearCalls();
    fresh.files.Inject(FileFault{c.op, c.code, -1});
    std::vector<std::uint8_t> buffer(100);
    std::int64_t start = fresh.clock.Hundredths(), reported = 0;
    int exit_code = fresh.Run([&] {
      try {
        if (c.op == FileOp::Read) {
          bbslib::ReadBlock(fresh.shared.file, buffer.data(), 300, 100);
        } else {
          bbslib::WriteBlock(fresh.shared.file, buffer.data(), 300, 100);
        }
      } catch (...) {
        // The end of the program travels as an exception. Noting the time here leaves out the
        // pause of the closing report, and the rethrow lets Run still see the end and return its
        // code.
        reported = fresh.clock.Hundredths();
        throw;
      }
    });
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(fresh.files.CallsOf(c.op).size(), 121u);
    // 121 pauses of 9 ticks (49 hundredths each with the default method), the last one too.
    EXPECT_GE(reported - start, 121 * 49);
    // Two hundredths of slack for each pause; a 122nd pause of 49 would still fit, so the exact
    // number of tries rests on the call count above.
    EXPECT_LE(reported - start, 121 * 51);
    EXPECT_EQ(fresh.Screen()[0],
              std::string(c.kind) + " Error " + std::to_string(c.code) + " on file " + kPath);
  }
}

TEST_F(SharedFileTest, ConflictThatPassesIsWaitedOutSilently) {
  OpenStandard();
  // Two refusals and one lock violation, then success: four reads in all. Each try seeks again,
  // hence four seeks as well.
  machine_.files.Inject(FileFault{FileOp::Read, 5, 2});
  machine_.files.Inject(FileFault{FileOp::Read, 33, 1});
  EXPECT_EQ(Read(400, 100), RecordImage(2, 100));
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Read).size(), 4u);
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Seek).size(), 4u);
  // The codes met on the way are not left behind, so the closing report has nothing to repeat.
  EXPECT_EQ(bbslib::LastIoError(), 0);
  EXPECT_TRUE(machine_.Screen().empty());
  // The two refusals wait their whole pauses; the lock violation ends its wait as soon as the
  // region is free, which it is once the node's lock has gone.
  EXPECT_GE(machine_.clock.Hundredths(), 2 * 49);
  EXPECT_LT(machine_.clock.Hundredths(), 3 * 49);
}

// A node holding the bytes for a few hundredths: the transfer or lock goes through within a
// look of the release, not at the end of a 9-tick pause, and while it waits it looks often.
TEST_F(SharedFileTest, WaitForANodesLockEndsWhenTheLockGoes) {
  enum class Op { Read, Write, LockHeader };
  for (Op op : {Op::Read, Op::Write, Op::LockHeader}) {
    Fresh fresh;
    bbslib::Multinode() = true;
    fresh.files.AddFile(kPath, SharedFileImage(100, 300, 2));
    ASSERT_TRUE(bbslib::OpenShared(fresh.shared));
    // A second handle on the same file plays the other node. Its lock covers just the bytes the
    // call needs: record 1 for a transfer, the 12 header bytes for LockShared.
    std::uint16_t node = 0;
    ASSERT_EQ(fresh.files.Open(kPath, 0x42, node), 0);
    const std::uint32_t offset = op == Op::LockHeader ? 0 : 300;
    const std::uint32_t length = op == Op::LockHeader ? 12 : 100;
    ASSERT_EQ(fresh.files.LockRegionOnce(platform::dos::kLock, node, offset, length), 0);
    constexpr int kHeldHundredths = 7;
    int yields = 0;
    // Here the clock moves by one hundredth for each yield, and the seventh yield drops the lock.
    // A wait that never yielded would therefore never see the region come free.
    fresh.host.on_yield = [&] {
      fresh.clock.Advance(1);
      if (++yields == kHeldHundredths) {
        EXPECT_EQ(fresh.files.LockRegionOnce(platform::dos::kUnlock, node, offset, length), 0);
      }
    };
    // Emptied so that the limits checked below were all noted during this wait.
    fresh.host.release_limits.clear();
    std::int64_t start = fresh.clock.Hundredths();
    std::vector<std::uint8_t> buffer(100, 1);
    int exit_code = fresh.Run([&] {
      if (op == Op::Read) bbslib::ReadBlock(fresh.shared.file, buffer.data(), 300, 100);
      if (op == Op::Write) bbslib::WriteBlock(fresh.shared.file, buffer.data(), 300, 100);
      if (op == Op::LockHeader) {
        EXPECT_TRUE(bbslib::LockShared(fresh.shared));
      }
    });
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(bbslib::LastIoError(), 0);
    EXPECT_TRUE(fresh.Screen().empty());
    EXPECT_GE(fresh.clock.Hundredths() - start, kHeldHundredths);
    // Seven hundredths held plus at most two to notice it; sitting out a whole 9-tick pause would
    // take about 49.
    EXPECT_LE(fresh.clock.Hundredths() - start, kHeldHundredths + 2);
    // Without this the loop below would pass even if no limit had been noted.
    ASSERT_FALSE(fresh.host.release_limits.empty());
    for (std::int32_t limit : fresh.host.release_limits) EXPECT_LE(limit, 10'000);
  }
}

TEST_F(SharedFileTest, ZeroByteTransferSucceedsOnceTheSeekDoes) {
  OpenStandard();
  // The offset is far past the end at 800, but no bytes are asked for, so none are missing: no
  // short read, no refresh and a single read call.
  Read(100000, 0);
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Read).size(), 1u);
  EXPECT_EQ(bbslib::LastIoError(), 0);
}

TEST_F(SharedFileTest, ShortWriteIsReportedWithoutRefresh) {
  OpenStandard();
  // The fault has error code 0, so the failure shows only in the number of bytes written, and the
  // program turns that into 101.
  machine_.files.Inject(FileFault{FileOp::Write, 0, 1, 0, "", 10});
  std::vector<std::uint8_t> record(100, 7);
  EXPECT_EQ(machine_.Run([&] { bbslib::WriteRecord(file_, 1, record.data()); }), 2);
  EXPECT_EQ(machine_.Screen(),
            (Lines{"WRITE Error 101 on file C:\\BBS\\USER.SL2", "I/O Error Code = 101"}));
  // A short read looks again through a second handle; a short write does not, so no open may
  // appear.
  EXPECT_TRUE(machine_.files.CallsOf(FileOp::Open).empty());
}

TEST_F(SharedFileTest, RecordOffsetAndCount) {
  OpenStandard(0);
  EXPECT_EQ(bbslib::RecordOffset(file_, 1), 300);
  EXPECT_EQ(bbslib::RecordOffset(file_, 3), 500);
  // The formula is applied without a range check: record 0 gives 300 - 100 = 200, a place before
  // the data.
  EXPECT_EQ(bbslib::RecordOffset(file_, 0), 200);
  // Resizing beneath the open handle shows that the count uses the current size. (550 - 300) / 100
  // is 2, so a half-written third record is not counted.
  machine_.files.Bytes(kPath).resize(300 + 250);
  EXPECT_EQ(bbslib::RecordCount(file_), 2);
  // Shorter than the data start: (150 - 300) / 100 is -1.5, which becomes -1.
  machine_.files.Bytes(kPath).resize(150);
  EXPECT_EQ(bbslib::RecordCount(file_), -1);  // truncated toward zero
  // A record size of 0 gives a count of 0 instead of a division by zero.
  file_.RecordSize = 0;
  EXPECT_EQ(bbslib::RecordCount(file_), 0);
}

TEST_F(SharedFileTest, SizeThatCannotBeHadIsARuntimeError) {
  OpenStandard();
  machine_.files.Inject(FileFault{FileOp::Size, 6});
  // The exit code is the error's own number, 6, unlike the transfer errors, which end with 2.
  EXPECT_EQ(machine_.Run([&] { bbslib::RecordCount(file_); }), 6);
  EXPECT_EQ(machine_.Screen().back(), "Runtime error 006 at size of C:\\BBS\\USER.SL2.");
}

TEST_F(SharedFileTest, WriteRecordWritesRecordSizeBytesAtItsOffset) {
  OpenStandard();
  std::vector<std::uint8_t> record(100, 0xA5);
  bbslib::WriteRecord(file_, 2, record.data());
  auto writes = machine_.files.CallsOf(FileOp::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, 400);
  EXPECT_EQ(writes[0].count, 100u);
  // Record 2 covers 400 to 499, so byte 450 lies in its middle and shows that the data arrived,
  // not just the call.
  EXPECT_EQ(machine_.files.Bytes(kPath)[450], 0xA5);
}

TEST_F(SharedFileTest, CloseSharedOfAFileNeverOpenedDoesNothing) {
  bbslib::CloseShared(file_);
  // Not even a close is attempted, so closing can be called whether or not the open succeeded.
  EXPECT_TRUE(machine_.files.calls().empty());
}

// The depth is counted on both kinds of system, but only a multinode one locks the file. Closing
// at depth 3 therefore costs one unlock there and none on a single node, and the count returns to
// 0 either way.
TEST_F(SharedFileTest, CloseSharedGivesUpADeepLockInOneUnlock) {
  for (bool multinode : {true, false}) {
    Fresh fresh;
    bbslib::Multinode() = multinode;
    fresh.files.AddFile(kPath, SharedFileImage(100, 300, 2));
    ASSERT_TRUE(bbslib::OpenShared(fresh.shared));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(bbslib::LockShared(fresh.shared));
    EXPECT_EQ(fresh.shared.LockCount, 3);
    fresh.files.ClearCalls();
    bbslib::CloseShared(fresh.shared);
    auto locks = fresh.files.CallsOf(FileOp::Lock);
    ASSERT_EQ(locks.size(), multinode ? 1u : 0u);
    if (multinode) {
      EXPECT_EQ(locks[0].detail, platform::dos::kUnlock);
      EXPECT_EQ(locks[0].offset, 0);
      EXPECT_EQ(locks[0].count, 12u);
    }
    EXPECT_FALSE(fresh.shared.IsOpen);
    EXPECT_EQ(fresh.shared.LockCount, 0);
    EXPECT_EQ(fresh.files.OpenHandleCount(), 0);
  }
}

// Lock calls nest: two LockShared calls need two UnlockShared calls, yet the file sees one lock
// and one unlock. An extra UnlockShared leaves the count at 0 and makes no call.
TEST_F(SharedFileTest, HeaderLockIsTakenWhenTheCountLeavesZeroAndGivenUpWhenItReturns) {
  bbslib::Multinode() = true;
  OpenStandard();
  ASSERT_TRUE(bbslib::LockShared(file_));
  ASSERT_TRUE(bbslib::LockShared(file_));
  bbslib::UnlockShared(file_);
  EXPECT_EQ(file_.LockCount, 1);
  bbslib::UnlockShared(file_);
  bbslib::UnlockShared(file_);  // already 0: nothing
  auto locks = machine_.files.CallsOf(FileOp::Lock);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].detail, platform::dos::kLock);
  EXPECT_EQ(locks[1].detail, platform::dos::kUnlock);
  // DOS releases a region only when the unlock names the same offset and length as the lock, so
  // both calls must give 0 and 12.
  for (const FileCall& call : locks) {
    EXPECT_EQ(call.offset, 0);
    EXPECT_EQ(call.count, 12u);
    EXPECT_EQ(call.result, 0);
  }
  EXPECT_EQ(file_.LockCount, 0);
}

TEST_F(SharedFileTest, HeaderLockHeldByAnotherNodeIsTried46TimesThenReported) {
  bbslib::Multinode() = true;
  OpenStandard();
  std::uint16_t other = 0;
  ASSERT_EQ(machine_.files.Open(kPath, 0x42, other), 0);
  ASSERT_EQ(machine_.files.LockRegionOnce(platform::dos::kLock, other, 0, 12), 0);
  machine_.files.ClearCalls();
  std::int64_t start = machine_.clock.Hundredths();
  // Unlike a failed transfer, a failed lock does not end the program: the caller gets false and
  // must not touch the data as if it held the lock. The count stays at 0, so no unlock is owed.
  EXPECT_FALSE(bbslib::LockShared(file_));
  EXPECT_EQ(file_.LockCount, 0);
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Lock).size(), 46u);
  // 46 pauses of 49 hundredths are 2254, about 22 seconds of waiting before the message.
  EXPECT_GE(machine_.clock.Hundredths() - start, 46 * 49);
  EXPECT_EQ(machine_.Screen(), Lines{"LOCK Error 33 on file C:\\BBS\\USER.SL2"});
}

TEST_F(SharedFileTest, FailedUnlockIsReportedAndTheProgramGoesOn) {
  bbslib::Multinode() = true;
  OpenStandard();
  ASSERT_TRUE(bbslib::LockShared(file_));
  // Injected after the lock has been taken, so the fault meets the unlock alone.
  machine_.files.Inject(FileFault{FileOp::Lock, 33, -1});
  bbslib::UnlockShared(file_);
  // The count drops even though the region could not be released, so the next LockShared starts
  // from 0 again.
  EXPECT_EQ(file_.LockCount, 0);
  // The one lock that worked, then 46 tries to unlock.
  EXPECT_EQ(machine_.files.CallsOf(FileOp::Lock).size(), 1u + 46u);
  EXPECT_EQ(machine_.Screen(), Lines{"UNLOCK Error 33 on file C:\\BBS\\USER.SL2"});
}

TEST_F(SharedFileTest, LockRegionIsNothingOnASingleNodeSystemWhateverTheDos) {
  // SetUp has already started the library under another version, so the file layer is initialised
  // again after the change.
  machine_.host.dos_version = {2, 11};
  bbslib::InitFileLayer();
  // Handle 99 was never opened; a result of 0 with no recorded call shows that the request stops
  // before reaching the file service.
  EXPECT_EQ(bbslib::LockRegion(platform::dos::kLock, 99, 0, 12), 0);
  EXPECT_TRUE(machine_.files.calls().empty());
  EXPECT_TRUE(machine_.Screen().empty());
}

TEST_F(SharedFileTest, LockRegionNeedsDos330OnAMultinodeSystem) {
  struct Case {
    platform::DosVersionNumber version;
    bool accepted;
  };
  // The minor number matters only within version 3: 3.20 is refused and 3.30 accepted, while 4.0
  // passes although its minor number is below 30.
  const Case cases[] = {{{2, 11}, false}, {{3, 20}, false}, {{3, 30}, true},
                        {{4, 0}, true},   {{5, 0}, true},   {{20, 30}, true}};
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.host.dos_version = c.version;
    fresh.StartLibrary();
    bbslib::Multinode() = true;
    fresh.files.AddFile(kPath, 100);
    std::uint16_t handle = 0;
    ASSERT_EQ(fresh.files.Open(kPath, 0x42, handle), 0);
    // Starts at 99 so that a 0 afterwards must have come from LockRegion.
    std::uint16_t result = 99;
    int code = fresh.Run([&] { result = bbslib::LockRegion(0, handle, 0, 12); });
    if (c.accepted) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(fresh.files.CallsOf(FileOp::Lock).size(), 1u);
    } else {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(fresh.Screen(),
                Lines{"DOS 3.3 or higher is required for running multinode systems."});
      // The version is checked before the lock is tried, so a refused system makes no lock call.
      EXPECT_TRUE(fresh.files.CallsOf(FileOp::Lock).empty());
    }
  }
}

TEST_F(SharedFileTest, LockServiceFaultsEndTheProgramWithTheirMessage) {
  struct Case {
    std::uint16_t code;
    const char* message;
  };
  const Case cases[] = {{1, "Share not detected.  Load SHARE.EXE or equivalent."},
                        {6, "Invalid file handle"},
                        {36, "SHARE buffer overflow"}};
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    bbslib::Multinode() = true;
    fresh.files.AddFile(kPath, 100);
    std::uint16_t handle = 0;
    ASSERT_EQ(fresh.files.Open(kPath, 0x42, handle), 0);
    // Each fault arises its own way: a machine without lock support, a handle that was never
    // opened, and an injected code.
    if (c.code == 1) fresh.files.lock_support = false;
    if (c.code == 6) handle = 999;
    if (c.code == 36) fresh.files.Inject(FileFault{FileOp::Lock, 36});
    EXPECT_EQ(fresh.Run([&] { bbslib::LockRegion(0, handle, 0, 12); }), 2);
    // An empty line first: the cursor was at the start of a line.
    EXPECT_EQ(fresh.Screen(), (Lines{"", c.message})) << c.code;
    // These faults cannot pass by waiting, so there is one try, against 46 for a region held by
    // another node.
    EXPECT_EQ(fresh.files.CallsOf(FileOp::Lock).size(), 1u);
  }
}

// Code 33 is an ordinary conflict, which LockShared retries and reports itself with the file's
// name, and 0 is success; neither may print here.
TEST_F(SharedFileTest, ReportShareErrorIsSilentForALockedRegion) {
  bbslib::ReportShareError(33);
  bbslib::ReportShareError(0);
  EXPECT_TRUE(machine_.Screen().empty());
}

TEST_F(SharedFileTest, IoExitReportRepeatsTheLastCodeWithAdvice) {
  struct Case {
    std::uint16_t code;
    Lines lines;
  };
  const Case cases[] = {
      {0, {}},
      {2, {"I/O Error Code = 2"}},
      {4,
       {"I/O Error Code = 4",
        "This error may be due to lack of file handles. Increase the FILES= statement",
        "in your CONFIG.SYS file, reboot your system and try again.", ""}},
      {100, Concat({"I/O Error Code = 100"}, kAdviceFor100)},
  };
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    std::int64_t start = 0;
    EXPECT_EQ(fresh.Run([&] {
      // Set inside the body because the report is made as Run ends the program. It shows the code
      // but leaves the exit code at 0.
      bbslib::LastIoError() = c.code;
      start = fresh.clock.Hundredths();
    }),
              0);
    EXPECT_EQ(fresh.Screen(), c.lines) << c.code;
    // With no error there is neither a line nor a pause; any other code holds the screen for 4
    // ticks.
    if (c.code == 0)
      EXPECT_EQ(fresh.clock.Hundredths(), start);
    else
      EXPECT_GE(fresh.clock.Hundredths() - start, 22);
  }
}

TEST_F(SharedFileTest, FileNameOfIsCutAt255) {
  file_.file.Assign(std::string(300, 'x'));
  // 300 characters go in and 255 come out, the most a one-byte length can count.
  EXPECT_EQ(bbslib::FileNameOf(file_.file).size(), 255u);
}

}  // namespace
