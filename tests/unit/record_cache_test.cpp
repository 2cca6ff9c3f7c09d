/*
 * Exercises the record cache of a shared file on a fake machine whose files log their transfers
 * and whose heap has a settable size. A test opens a file, usually with a cache, clears the log,
 * then reads, writes or flushes records and compares slots, dirty flags and the offset and length
 * of each transfer. Reads fetch following records ahead, and writes stay in the cache as dirty
 * slots until a flush, a replacement, a close or a reopening takes them to the file. Slots and
 * records are both numbered from 1.
 */
#include "bbslib/record_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bbs_images.h"
#include "tests/support/fake_machine.h"

namespace {

using testing_support::FileCall;
using testing_support::FileOp;
using testing_support::RecordImage;
using testing_support::SharedFileImage;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPath = "USER.SL2";
// Record n starts at 300 + (n - 1) * record size, so with 100-byte records number 3 lies at 500
// and number 9 at 1100.
constexpr std::int32_t kDataStart = 300;

class RecordCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.StartLibrary(); }

  // A file of `records` records of `record_size` bytes from offset 300, opened, with a cache of
  // `slots` slots (none for 0).
  void Open(int records, std::int16_t slots, std::uint16_t record_size = 100) {
    machine_.files.AddFile(kPath, SharedFileImage(record_size, kDataStart, records));
    file_.file.Assign(kPath);
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(bbslib::OpenShared(file_));
    if (slots) {
      ASSERT_TRUE(bbslib::EnableCache(file_, slots));
    }
    // Drops the transfers made by opening and enabling, so that the counts in the tests start at
    // zero.
    machine_.files.ClearCalls();
  }
  Bytes ReadRecord(std::int32_t n) {
    Bytes buffer(file_.RecordSize);
    bbslib::ReadCachedRecord(file_, n, buffer.data());
    return buffer;
  }
  // Record numbers in slots 1 to CacheCount.
  std::vector<std::int32_t> Slots() const {
    std::vector<std::int32_t> numbers;
    for (int slot = 0; slot < file_.cache.CacheCount; ++slot)
      numbers.push_back(file_.cache.CacheEntries[slot].RecordNumber);
    return numbers;
  }
  // Takes a slot number from 1, as LookupCached returns it, while the array starts at 0.
  bool Dirty(std::int16_t slot) const { return file_.cache.CacheEntries[slot - 1].Dirty; }
  Bytes Marked(std::uint8_t mark) const { return Bytes(file_.RecordSize, mark); }
  std::int64_t OffsetOf(std::int32_t n) const {
    return kDataStart + static_cast<std::int64_t>(n - 1) * file_.RecordSize;
  }
  std::vector<FileCall> Reads() const { return machine_.files.CallsOf(FileOp::Read); }
  std::vector<FileCall> Writes() const { return machine_.files.CallsOf(FileOp::Write); }

  testing_support::FakeMachine machine_;
  bbslib::SharedFile file_;
};

TEST_F(RecordCacheTest, CacheOffReadsTheRecordStraightFromTheFile) {
  Open(10, 0);
  EXPECT_EQ(ReadRecord(3), RecordImage(3, 100));
  ASSERT_EQ(Reads().size(), 1u);
  EXPECT_EQ(Reads()[0].offset, 500);
  EXPECT_EQ(Reads()[0].count, 100u);
  EXPECT_EQ(file_.cache.CacheCount, 0);
  // Every other operation does nothing while the cache is off.
  bbslib::InsertCached(file_, 1, Marked(1).data(), true);
  bbslib::FlushCache(file_);
  bbslib::ReleaseCache(file_);
  EXPECT_EQ(file_.cache.CacheCount, 0);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(machine_.heap.requests().empty());
}

TEST_F(RecordCacheTest, ReadAheadFillsTheCacheThenTheRotationReplacesTheOldestSlots) {
  Open(10, 4);
  EXPECT_EQ(file_.cache.NextSlot, 1);
  EXPECT_EQ(ReadRecord(1), RecordImage(1, 100));
  ASSERT_EQ(Reads().size(), 1u);
  EXPECT_EQ(Reads()[0].offset, 300);
  // All four slots are free and ten records follow, so the slots set the length: 4 * 100 bytes.
  EXPECT_EQ(Reads()[0].count, 400u);
  EXPECT_EQ(Slots(), (std::vector<std::int32_t>{1, 2, 3, 4}));

  EXPECT_EQ(ReadRecord(3), RecordImage(3, 100));
  EXPECT_EQ(Reads().size(), 1u);  // from the cache

  // The cache is full and the rotation is back at slot 1. Records 9 and 10 replace 1 and 2, which
  // moves NextSlot to 3 and leaves records 3 and 4 readable without a transfer.
  EXPECT_EQ(ReadRecord(9), RecordImage(9, 100));
  ASSERT_EQ(Reads().size(), 2u);
  EXPECT_EQ(Reads()[1].offset, 1100);
  EXPECT_EQ(Reads()[1].count, 200u);  // only records 9 and 10 are left in the file
  EXPECT_EQ(Slots(), (std::vector<std::int32_t>{9, 10, 3, 4}));
  EXPECT_EQ(file_.cache.NextSlot, 3);
  EXPECT_EQ(ReadRecord(10), RecordImage(10, 100));
  EXPECT_EQ(Reads().size(), 2u);
  EXPECT_EQ(machine_.heap.Outstanding(), 2);  // the cache's two areas only
}

TEST_F(RecordCacheTest, SingleRecordReadsWhenReadAheadHasNoRoom) {
  struct Case {
    const char* what;
    std::uint16_t record_size;
    std::int32_t record;
  };
  // Two separate reasons for a single read: a record of 2000 bytes is over the 1 KB limit, and
  // record 10 of 10 has no successor to fetch.
  const Case cases[] = {
      {"records above 1 KB", 2000, 1},
      {"the last record of the file", 100, 10},
  };
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    bbslib::SharedFile shared;
    fresh.files.AddFile(kPath, SharedFileImage(c.record_size, kDataStart, 10));
    shared.file.Assign(kPath);
    ASSERT_TRUE(bbslib::OpenShared(shared));
    ASSERT_TRUE(bbslib::EnableCache(shared, 4));
    fresh.files.ClearCalls();
    Bytes buffer(c.record_size);
    bbslib::ReadCachedRecord(shared, c.record, buffer.data());
    EXPECT_EQ(buffer, RecordImage(c.record, c.record_size)) << c.what;
    auto reads = fresh.files.CallsOf(FileOp::Read);
    ASSERT_EQ(reads.size(), 1u) << c.what;
    EXPECT_EQ(reads[0].count, c.record_size) << c.what;
    EXPECT_EQ(shared.cache.CacheCount, 1) << c.what;
  }
}

TEST_F(RecordCacheTest, ReadAheadIsBoundedByTheFreeHeap) {
  Open(10, 8);
  // Each record read ahead needs 100 bytes and one flag: 3 * 101 = 303. Slots and file would allow
  // more, 8 free slots and 9 records from number 2 on, so the heap is the bound that decides.
  machine_.heap.SetRoom(machine_.heap.InUse() + 303);  // room for 3 records and their flags
  ReadRecord(2);
  ASSERT_EQ(Reads().size(), 1u);
  EXPECT_EQ(Reads()[0].count, 300u);
  EXPECT_EQ(Slots(), (std::vector<std::int32_t>{2, 3, 4}));
  // Two records would need 202 bytes. The read must still succeed then, falling back to the one
  // record asked for.
  machine_.heap.SetRoom(machine_.heap.InUse() + 150);  // not even two
  ReadRecord(6);
  EXPECT_EQ(Reads()[1].count, 100u);
}

TEST_F(RecordCacheTest, RecordBeyondTheEndIsAShortRead) {
  Open(10, 4);
  // Record 11 would start at 1300, where the ten records end. The short read ends the program with
  // code 2 instead of returning a buffer that was not filled.
  EXPECT_EQ(machine_.Run([&] { ReadRecord(11); }), 2);
  ASSERT_GE(Reads().size(), 1u);
  EXPECT_EQ(Reads()[0].count, 100u);
  EXPECT_EQ(machine_.Screen()[0], "READ Error 100 on file USER.SL2");
}

TEST_F(RecordCacheTest, ReadAheadLeavesRecordsThatWereCachedAlreadyAsTheyAre) {
  Open(10, 8);
  // Records 6 and 8 take slots 1 and 2 with contents that differ from the file, so a read-ahead
  // that overwrote them would show.
  bbslib::WriteCachedRecord(file_, 6, Marked(0x66).data());  // dirty, newer than the file
  bbslib::InsertCached(file_, 8, Marked(0x88).data(), false);
  EXPECT_EQ(ReadRecord(5), RecordImage(5, 100));
  ASSERT_EQ(Reads().size(), 1u);
  EXPECT_EQ(Reads()[0].count, 600u);  // records 5 to 10
  // The transfer covers 5 to 10 in one piece, but only 5, 7, 9 and 10 get new slots; the file's
  // copies of 6 and 8 are dropped. Taking the copy of 6 would lose a write that has not reached
  // the file yet.
  EXPECT_EQ(Slots(), (std::vector<std::int32_t>{6, 8, 5, 7, 9, 10}));
  EXPECT_EQ(ReadRecord(6), Marked(0x66));
  EXPECT_TRUE(Dirty(1));
  EXPECT_EQ(ReadRecord(8), Marked(0x88));
  EXPECT_EQ(ReadRecord(7), RecordImage(7, 100));
  EXPECT_TRUE(Writes().empty());
}

TEST_F(RecordCacheTest, FullCacheWritesADirtySlotBackBeforeReplacingIt) {
  Open(10, 4);
  ReadRecord(1);
  bbslib::WriteCachedRecord(file_, 1, Marked(0x11).data());
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(Dirty(1));
  // Reading 7 to 10 needs all four slots. Slot 1 is dirty and has to be written at its old offset,
  // 300, before its contents go; slots 2 to 4 are clean and cost no write.
  ReadRecord(7);
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].offset, 300);
  EXPECT_EQ(Writes()[0].count, 100u);
  EXPECT_EQ(
      Bytes(machine_.files.Bytes(kPath).begin() + 300, machine_.files.Bytes(kPath).begin() + 400),
      Marked(0x11));
  EXPECT_EQ(Slots(), (std::vector<std::int32_t>{7, 8, 9, 10}));
  EXPECT_FALSE(Dirty(1));
}

TEST_F(RecordCacheTest, WriteBackWindowOfTwoWritesTheStartSlotAlone) {
  Open(10, 5);
  for (std::int32_t n = 1; n <= 5; ++n) bbslib::WriteCachedRecord(file_, n, Marked(n).data());
  // Five slots give a window of 2, half the slots rounded down. A window that small joins nothing,
  // so slot 2 stays dirty although its record 2 would continue the run.
  bbslib::FlushCacheEntry(file_, 1);
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].offset, 300);
  EXPECT_EQ(Writes()[0].count, 100u);
  EXPECT_FALSE(Dirty(1));
  for (std::int16_t slot = 2; slot <= 5; ++slot) EXPECT_TRUE(Dirty(slot));
}

TEST_F(RecordCacheTest, WriteBackJoinsTheDirtyRecordsThatContinueTheRun) {
  for (bool ample_heap : {true, false}) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    bbslib::SharedFile shared;
    fresh.files.AddFile(kPath, SharedFileImage(100, kDataStart, 12));
    shared.file.Assign(kPath);
    ASSERT_TRUE(bbslib::OpenShared(shared));
    ASSERT_TRUE(bbslib::EnableCache(shared, 6));
    // Slots 1 to 3 hold 10, 12 and 11. The window of 3 is gone through once in slot order: 12 does
    // not follow 10 and is passed over, 11 does and joins, and 12 is not looked at again. The
    // write is 200 bytes and record 12 stays dirty.
    for (std::int32_t n : {10, 12, 11}) bbslib::WriteCachedRecord(shared, n, Bytes(100, n).data());
    for (std::int32_t n : {1, 2, 3}) bbslib::InsertCached(shared, n, Bytes(100, 0).data(), false);
    fresh.files.ClearCalls();
    // One byte short of the 300 that a whole window of three records takes. The run itself needs
    // only 200, yet the write falls back to the start slot alone, so the room is judged by the
    // window and not by the run found.
    if (!ample_heap) fresh.heap.SetRoom(fresh.heap.InUse() + 299);
    bbslib::FlushCacheEntry(shared, 1);
    auto writes = fresh.files.CallsOf(FileOp::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, kDataStart + 9 * 100);
    EXPECT_EQ(writes[0].count, ample_heap ? 200u : 100u);
    EXPECT_EQ(shared.cache.CacheEntries[2].Dirty, !ample_heap);  // record 11
    EXPECT_TRUE(shared.cache.CacheEntries[1].Dirty);             // record 12
    const Bytes& bytes = fresh.files.Bytes(kPath);
    EXPECT_EQ(bytes[kDataStart + 9 * 100], 10);
    EXPECT_EQ(bytes[kDataStart + 10 * 100], ample_heap ? 11 : RecordImage(11, 1)[0]);
    // Only the cache's own two areas may remain; a buffer taken for the joined write must have
    // been given back.
    EXPECT_EQ(fresh.heap.Outstanding(), 2);
  }
}

TEST_F(RecordCacheTest, WriteBackWindowWrapsAroundToSlotOne) {
  Open(10, 8);
  // Slots 1 to 8 hold 5, 6, 7, 8, 9, 10, 1, 2: the window of 4 from slot 7 is slots 7, 8, 1
  // and 2, holding 1, 2, 5 and 6, of which 1 and 2 continue the run.
  for (std::int32_t n : {5, 6, 7, 8, 9, 10, 1, 2})
    bbslib::WriteCachedRecord(file_, n, Marked(n).data());
  // Starts at the slot before the last, so the window has to go on at slot 1. Records 5 and 6
  // there are dirty as well, but do not follow 2 and must keep their flags.
  bbslib::FlushCacheEntry(file_, 7);
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].offset, OffsetOf(1));
  EXPECT_EQ(Writes()[0].count, 200u);
  EXPECT_TRUE(Dirty(1));
  EXPECT_TRUE(Dirty(2));
}

TEST_F(RecordCacheTest, FlushCacheWritesEveryDirtyRecordInRuns) {
  Open(10, 8);
  for (std::int32_t n = 1; n <= 8; ++n) bbslib::WriteCachedRecord(file_, n, Marked(n).data());
  // Eight slots make a window of 4, so the eight consecutive records leave in two writes: 1 to 4,
  // then 5 to 8.
  bbslib::FlushCache(file_);
  ASSERT_EQ(Writes().size(), 2u);
  EXPECT_EQ(Writes()[0].offset, OffsetOf(1));
  EXPECT_EQ(Writes()[0].count, 400u);
  EXPECT_EQ(Writes()[1].offset, OffsetOf(5));
  EXPECT_EQ(Writes()[1].count, 400u);
  for (std::int32_t n = 1; n <= 8; ++n) EXPECT_EQ(machine_.files.Bytes(kPath)[OffsetOf(n) + 50], n);
}

TEST_F(RecordCacheTest, RunNeverOutgrowsOneTransfer) {
  Open(200, 200, 1000);
  for (std::int32_t n = 1; n <= 200; ++n) bbslib::WriteCachedRecord(file_, n, Marked(n).data());
  bbslib::FlushCacheEntry(file_, 1);
  ASSERT_EQ(Writes().size(), 1u);
  // A 66th record would make 66000 bytes, above the 65535 that 16 bits hold.
  EXPECT_EQ(Writes()[0].count, 65000u);  // 65 records; 100 would not fit a 16-bit count
  EXPECT_EQ(machine_.files.Bytes(kPath)[OffsetOf(65)], 65);
  EXPECT_NE(machine_.files.Bytes(kPath)[OffsetOf(66)], 66);
}

TEST_F(RecordCacheTest, GivingUpTheLockWritesTheCacheBackAndFreesIt) {
  Open(10, 4);
  bbslib::WriteCachedRecord(file_, 2, Marked(0x22).data());
  // The lock is held for as long as the cache is on, which keeps other nodes away from a file
  // whose newest records may be in memory only.
  EXPECT_EQ(file_.LockCount, 1);
  bbslib::CloseShared(file_);
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].offset, OffsetOf(2));
  EXPECT_EQ(machine_.files.Bytes(kPath)[OffsetOf(2)], 0x22);
  EXPECT_EQ(file_.cache.CacheCapacity, 0);
  EXPECT_EQ(machine_.heap.Outstanding(), 0);
  EXPECT_EQ(machine_.heap.bad_frees(), 0);
}

TEST_F(RecordCacheTest, ReopeningAnOpenFileWritesItsCacheBackFirst) {
  Open(10, 4);
  bbslib::WriteCachedRecord(file_, 3, Marked(0x33).data());
  // The second open must not drop the dirty record. The old cache is written back and freed, the
  // old handle closed, and no new cache is set up.
  ASSERT_TRUE(bbslib::OpenShared(file_));
  EXPECT_EQ(machine_.files.Bytes(kPath)[OffsetOf(3)], 0x33);
  EXPECT_EQ(machine_.heap.Outstanding(), 0);
  EXPECT_EQ(machine_.files.OpenHandleCount(), 1);
}

TEST_F(RecordCacheTest, EnableCacheRefusesWhatItCannotDo) {
  Open(10, 0);
  EXPECT_FALSE(bbslib::EnableCache(file_, 0));
  // Four records of 100 bytes need 400.
  machine_.heap.SetRoom(300);  // the data area of 4 records does not fit
  EXPECT_FALSE(bbslib::EnableCache(file_, 4));
  machine_.heap.SetRoom(1 << 20);
  file_.RecordSize = 0;
  EXPECT_FALSE(bbslib::EnableCache(file_, 4));
  file_.RecordSize = 100;
  ASSERT_TRUE(bbslib::EnableCache(file_, 4));
  EXPECT_FALSE(bbslib::EnableCache(file_, 4));  // on already
  // The refused second call must leave the count at 1; a lock taken twice would outlive the one
  // release at close.
  EXPECT_EQ(file_.LockCount, 1);
  bbslib::CloseShared(file_);
  EXPECT_FALSE(bbslib::EnableCache(file_, 4));  // not open
  EXPECT_EQ(file_.LockCount, 0);
  EXPECT_EQ(machine_.heap.Outstanding(), 0);
}

TEST_F(RecordCacheTest, EnableCacheWithoutTheLockLeavesNothingTaken) {
  bbslib::Multinode() = true;
  Open(10, 0);
  std::uint16_t other = 0;
  // A second handle plays another node and locks the first 12 bytes, so EnableCache meets error
  // 33. It must then return false with no slots, no lock count and no heap block left behind.
  ASSERT_EQ(machine_.files.Open(kPath, 0x42, other), 0);
  ASSERT_EQ(machine_.files.LockRegionOnce(0, other, 0, 12), 0);
  EXPECT_FALSE(bbslib::EnableCache(file_, 4));
  EXPECT_EQ(file_.LockCount, 0);
  EXPECT_EQ(file_.cache.CacheCapacity, 0);
  EXPECT_EQ(machine_.heap.Outstanding(), 0);
  EXPECT_EQ(machine_.Screen().back(), "LOCK Error 33 on file USER.SL2");
}

TEST_F(RecordCacheTest, CachedWriteWithTheCacheOffGoesToTheFile) {
  Open(10, 0);
  bbslib::WriteCachedRecord(file_, 4, Marked(0x44).data());
  // No flush is needed here: without a cache the write reaches the file during the call.
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].offset, OffsetOf(4));
  EXPECT_EQ(machine_.files.Bytes(kPath)[OffsetOf(4)], 0x44);
}

TEST_F(RecordCacheTest, LookupFindsTheFirstSlotHoldingTheRecord) {
  Open(10, 4);
  // 0 means not cached, which is free for that use because slots count from 1.
  EXPECT_EQ(bbslib::LookupCached(file_, 1), 0);
  bbslib::InsertCached(file_, 7, Marked(7).data(), false);
  bbslib::InsertCached(file_, 3, Marked(3).data(), false);
  EXPECT_EQ(bbslib::LookupCached(file_, 3), 2);
  EXPECT_EQ(bbslib::LookupCached(file_, 7), 1);
  EXPECT_EQ(bbslib::LookupCached(file_, 4), 0);
}

}  // namespace
