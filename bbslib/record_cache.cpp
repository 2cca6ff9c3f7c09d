/*
 * Keeps records of an open file in numbered slots, each pairing a record number and dirty flag in
 * CacheEntries with RecordSize bytes at the same position in CacheData. Reads and writes search
 * the slots first; a miss ends in InsertCached, which fills free slots in order and then replaces
 * them in rotation. Dirty bytes reach the file through FlushCacheEntry, called on eviction, by
 * FlushCache, or by ReleaseCache when the last lock level goes.
 */
#include "bbslib/record_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bbslib/heap_block.h"
#include "bbslib/shared_file.h"
#include "platform/services.h"

namespace bbslib {

namespace {

// Also keeps the byte count of a read-ahead well inside the 16 bits ReadBlock takes.
constexpr std::int64_t kReadAheadBytes = 1024;

CacheEntry& EntryOf(SharedFile& file, std::int16_t slot) {
  return file.cache.CacheEntries[slot - 1];
}
const CacheEntry& EntryOf(const SharedFile& file, std::int16_t slot) {
  return file.cache.CacheEntries[slot - 1];
}

// Slots count from 1, so with 256-byte records slot 3 starts at byte 512.
std::size_t SlotOffset(const SharedFile& file, std::int16_t slot) {
  return static_cast<std::size_t>(slot - 1) * file.RecordSize;
}

void ReadOneRecord(SharedFile& file, std::int32_t record_number, void* buffer) {
  ReadBlock(file.file, buffer, RecordOffset(file, record_number), file.RecordSize);
}

}  // namespace

// Points into the cache itself: a later insertion may put another record's bytes there.
std::uint8_t* CachedRecordData(SharedFile& file, std::int16_t slot) {
  return file.cache.CacheData.data() + SlotOffset(file, slot);
}
const std::uint8_t* CachedRecordData(const SharedFile& file, std::int16_t slot) {
  return file.cache.CacheData.data() + SlotOffset(file, slot);
}

// Returns 0 when the record is not cached, which callers test as false.
std::int16_t LookupCached(const SharedFile& file, std::int32_t record_number) {
  for (std::int16_t slot = 1; slot <= file.cache.CacheCount; ++slot)
    if (EntryOf(file, slot).RecordNumber == record_number) return slot;
  return 0;
}

void ReadCachedRecord(SharedFile& file, std::int32_t record_number, void* buffer) {
  const std::size_t record_size = file.RecordSize;
  if (std::int16_t slot = LookupCached(file, record_number)) {
    std::memcpy(buffer, CachedRecordData(file, slot), record_size);
    return;
  }
  if (file.cache.CacheCapacity == 0) {
    ReadOneRecord(file, record_number, buffer);
    return;
  }
  // A header without a record size has nothing to read ahead.
  std::int64_t count = record_size ? kReadAheadBytes / static_cast<std::int64_t>(record_size) : 0;
  // More records than slots would evict the first ones of this same read.
  count = std::min<std::int64_t>(count, file.cache.CacheCapacity);
  // Stops at the file's last record: with 256-byte records, 10 slots and 100 records, reading
  // record 99 gives 4, then 2.
  count = std::min<std::int64_t>(count,
                                 static_cast<std::int64_t>(RecordCount(file)) - record_number + 1);
  // Each record needs its own bytes plus one flag byte.
  count = std::min<std::int64_t>(
      count, static_cast<std::int64_t>(platform::Heap().MaxAvail() / (record_size + 1)));
  if (count > 1) {
    HeapBlock block(static_cast<std::size_t>(count) * record_size);
    HeapBlock flags(static_cast<std::size_t>(count));
    if (block && flags) {
      ReadBlock(file.file, block.data(), RecordOffset(file, record_number),
                static_cast<std::uint16_t>(count * record_size));
      std::memcpy(buffer, block.data(), record_size);
      // Taken before any insertion, so that a record cached already (perhaps dirty) keeps
      // its bytes. One pass over the slots answers what a lookup of each record would: a
      // lookup each would cost read-ahead times slots, a million and more for small records.
      std::fill_n(flags.data(), count, std::uint8_t{0});
      // A flagged record stays skipped even if an insertion below evicts it, because the block was
      // read before that write-back and may hold older bytes.
      for (std::int16_t slot = 1; slot <= file.cache.CacheCount; ++slot) {
        const std::int64_t i = std::int64_t{EntryOf(file, slot).RecordNumber} - record_number;
        if (i >= 1 && i < count) flags.data()[i] = 1;
      }
      InsertCached(file, record_number, block.data(), false);
      for (std::int64_t i = 1; i < count; ++i)
        if (!flags.data()[i])
          InsertCached(file, static_cast<std::int32_t>(record_number + i),
                       block.data() + i * record_size, false);
      return;
    }
  }
  ReadOneRecord(file, record_number, buffer);
  InsertCached(file, record_number, buffer, false);
}

// Does not look for the record first, so callers must: a second copy in a higher slot would be
// hidden from LookupCached.
void InsertCached(SharedFile& file, std::int32_t record_number, const void* source, bool dirty) {
  RecordCache& cache = file.cache;
  if (cache.CacheCapacity == 0) return;
  std::int16_t slot;
  if (cache.CacheCount < cache.CacheCapacity) {
    slot = ++cache.CacheCount;
  } else {
    // The victim must be written while its entry and bytes are still in the slot.
    if (EntryOf(file, cache.NextSlot).Dirty) FlushCacheEntry(file, cache.NextSlot);
    slot = cache.NextSlot;
    // Replacement follows insertion order, and a hit does not postpone it; with 4 slots, slot 4 is
    // followed by 1.
    cache.NextSlot = cache.NextSlot + 1 > cache.CacheCount ? 1 : cache.NextSlot + 1;
  }
  EntryOf(file, slot) = CacheEntry{record_number, dirty};
  std::memcpy(CachedRecordData(file, slot), source, file.RecordSize);
}

// Writes the dirty record in start_slot, gathering dirty successors met in the slots after it.
// With 8 slots the window is 4: records 10, 11, 30, 12 give one write of 10 to 12, and 30 stays
// dirty.
void FlushCacheEntry(SharedFile& file, std::int16_t start_slot) {
  RecordCache& cache = file.cache;
  if (cache.CacheCapacity == 0) return;
  const std::size_t record_size = file.RecordSize;
  const std::int16_t window = cache.CacheCount / 2;
  // A run is written with one transfer, so it may not outgrow a transfer's 16-bit count.
  std::int64_t room = window;
  if (record_size) {
    room = std::min<std::int64_t>(room, platform::Heap().MaxAvail() / record_size);
    room = std::min<std::int64_t>(
        room, std::int64_t{kLargestBlockCount} / static_cast<std::int64_t>(record_size));
  }
  // With room for fewer than three records, the start record is written alone, straight from its
  // slot.
  if (room < 3) room = 0;
  HeapBlock buffer(static_cast<std::size_t>(room) * record_size);
  if (!buffer) room = 0;

  // One below the start record, so that the start record itself passes the run test.
  std::int64_t last = static_cast<std::int64_t>(EntryOf(file, start_slot).RecordNumber) - 1;
  std::int64_t taken = 0;
  std::int32_t first = 0;
  std::int16_t examined = 0;
  std::int16_t slot = start_slot;
  do {
    CacheEntry& entry = EntryOf(file, slot);
    if (entry.Dirty) {
      if (room > 0 && entry.RecordNumber == last + 1) {
        entry.Dirty = false;
        ++taken;
        std::memcpy(buffer.data() + (taken - 1) * record_size, CachedRecordData(file, slot),
                    record_size);
        last = entry.RecordNumber;
        if (taken == 1) first = entry.RecordNumber;
      } else if (examined == 0) {
        entry.Dirty = false;
        WriteRecord(file, entry.RecordNumber, CachedRecordData(file, slot));
      }
    }
    ++examined;
    slot = slot + 1 > cache.CacheCount ? 1 : slot + 1;
  } while (examined != window && taken < room);
  if (taken > 0)
    WriteBlock(file.file, buffer.data(), RecordOffset(file, first),
               static_cast<std::uint16_t>(taken * record_size));
}

void FlushCache(SharedFile& file) {
  if (file.cache.CacheCapacity == 0) return;
  // Dirty is tested afresh at each slot, since an earlier run may have written it already.
  for (std::int16_t slot = 1; slot <= file.cache.CacheCount; ++slot)
    if (EntryOf(file, slot).Dirty) FlushCacheEntry(file, slot);
}

void ReleaseCache(SharedFile& file) {
  RecordCache& cache = file.cache;
  if (cache.CacheCapacity <= 0) return;
  // The areas are given back even when a write-back ends the program.
  struct FreeAreas {
    RecordCache& cache;
    // Runs after FlushCache, which still needs both areas; capacity 0 then sends later reads and
    // writes straight to the file.
    ~FreeAreas() {
      cache.CacheData.Reset();
      cache.CacheEntries.Reset();
      cache.CacheCount = 0;
      cache.CacheCapacity = 0;
    }
  } free_areas{cache};
  FlushCache(file);
}

bool EnableCache(SharedFile& file, std::int16_t slots) {
  if (!file.IsOpen || file.cache.CacheCapacity != 0 || slots < 1 || file.RecordSize == 0)
    return false;
  // Taken in this order and, when anything fails, given back in the reverse one.
  HeapArray<CacheEntry> entries(static_cast<std::size_t>(slots));
  if (!entries) return false;
  HeapBlock data(static_cast<std::size_t>(slots) * file.RecordSize);
  // The lock comes last, so no later failure can leave an extra lock level behind.
  if (!data || !LockShared(file)) return false;
  RecordCache& cache = file.cache;
  cache.CacheEntries = std::move(entries);
  cache.CacheData = std::move(data);
  cache.CacheCapacity = slots;
  cache.CacheCount = 0;
  cache.NextSlot = 1;
  return true;
}

void WriteCachedRecord(SharedFile& file, std::int32_t record_number, const void* source) {
  if (file.cache.CacheCapacity == 0) {
    WriteRecord(file, record_number, source);
    return;
  }
  // Overwriting the existing slot keeps one copy per record and postpones the file write.
  if (std::int16_t slot = LookupCached(file, record_number)) {
    std::memcpy(CachedRecordData(file, slot), source, file.RecordSize);
    EntryOf(file, slot).Dirty = true;
  } else {
    InsertCached(file, record_number, source, true);
  }
}

}  // namespace bbslib
