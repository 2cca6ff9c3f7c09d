// The record cache of a shared file: whole records with read-ahead of up to 1 KB, written
// back in runs of consecutive record numbers. While a file's cache is off every read goes
// straight to the file and every other operation here does nothing.
//
// The cache is switched on only together with a level of the file's header lock and lives no
// longer than that lock: when the lock count falls to 0 the cache is written back and freed.
#pragma once

#include <cstdint>

#include "bbslib/shared_file.h"

namespace bbslib {

void ReadCachedRecord(SharedFile& file, std::int32_t record_number, void* buffer);
std::int16_t LookupCached(const SharedFile& file, std::int32_t record_number);
void InsertCached(SharedFile& file, std::int32_t record_number, const void* source, bool dirty);
void FlushCacheEntry(SharedFile& file, std::int16_t start_slot);
void FlushCache(SharedFile& file);
void ReleaseCache(SharedFile& file);

// Takes one level of the header lock and switches the cache on with `slots` slots, the
// rotation starting at slot 1. False, with nothing changed, when the file is not open, the
// cache is on already, slots is below 1, the header gives no record size, the lock cannot be
// had, or the heap cannot give the two areas. The matching UnlockShared (or CloseShared)
// writes the cache back and frees it.
bool EnableCache(SharedFile& file, std::int16_t slots);
// Writes record n through the cache: its slot gets the bytes and is marked dirty (the record
// is inserted when it is not cached yet). With the cache off, the record goes to the file.
void WriteCachedRecord(SharedFile& file, std::int32_t record_number, const void* source);

// A slot's record bytes (slot 1 to CacheCount).
std::uint8_t* CachedRecordData(SharedFile& file, std::int16_t slot);
const std::uint8_t* CachedRecordData(const SharedFile& file, std::int16_t slot);

}  // namespace bbslib
