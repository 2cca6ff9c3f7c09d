// Record files shared with the running BBS nodes: retries, locks, error reports.
//
// Every file handled here is opened with a transfer unit of one byte, so positions, sizes and
// counts are in bytes. A transfer that cannot succeed ends the program with a report.
#pragma once

#include <array>
#include <cstdint>

#include "bbslib/heap_block.h"
#include "bbslib/records.h"
#include "platform/counted_string.h"
#include "platform/file_object.h"
#include "platform/host.h"
#include "platform/program.h"

namespace bbslib {

// One slot of a record cache.
struct CacheEntry {
  std::int32_t RecordNumber = 0;
  bool Dirty = false;
};

// The cache carried by every shared file; off while CacheCapacity is 0. Its two areas come
// from the platform heap while it is on and are given back with it.
struct RecordCache {
  std::int16_t CacheCapacity = 0;
  std::int16_t CacheCount = 0;
  std::int16_t NextSlot = 0;
  HeapArray<CacheEntry> CacheEntries;  // CacheCapacity entries, slot k is item k - 1
  HeapBlock CacheData;                 // CacheCapacity * RecordSize bytes
};

// A record file that begins with a 12-byte header giving the record size and the offset of
// record 1. The first 12 bytes are also the file's lock region.
struct SharedFile {
  platform::FileObject file;
  bool IsOpen = false;
  std::int16_t LockCount = 0;
  std::uint16_t RecordSize = 0;
  std::int32_t DataStart = 0;
  std::array<std::uint8_t, shared_header_layout::kSize> HeaderCopy{};
  RecordCache cache;
};

struct FileLayerState {
  bool Multinode = false;
  std::uint16_t LastIoError = 0;
  platform::DosVersionNumber DosVersion;
  platform::ExitHandler saved_exit_handler = nullptr;
};

FileLayerState& FileLayer();
inline std::uint16_t& LastIoError() { return FileLayer().LastIoError; }
inline bool& Multinode() { return FileLayer().Multinode; }

enum class FileErrorKind { Lock, Unlock, Read, Write };

void InitFileLayer();
void InitShared(SharedFile& file);
bool OpenShared(SharedFile& file);
void CloseShared(SharedFile& file);

// The count of one block transfer is 16 bits wide: the most bytes one ReadBlock or WriteBlock
// moves.
constexpr std::uint16_t kLargestBlockCount = 0xFFFF;

void ReadBlock(platform::FileObject& file, void* buffer, std::int32_t offset, std::uint16_t count);
void WriteBlock(platform::FileObject& file, const void* buffer, std::int32_t offset,
                std::uint16_t count);

std::int32_t RecordOffset(const SharedFile& file, std::int32_t record_number);
// Whole records after DataStart; 0 for a header that gives a record size of 0.
std::int32_t RecordCount(SharedFile& file);
void WriteRecord(SharedFile& file, std::int32_t record_number, const void* source);

// Takes one level of the header lock; the region is locked when the count leaves 0. A lock
// that cannot be had is reported (LOCK line) and leaves the count as it was: false then.
bool LockShared(SharedFile& file);
void UnlockShared(SharedFile& file);
// A region lock or unlock on a multinode system (0 at once on any other): the file service's
// one call tried again while another node holds the region, its fatal answers (1, 6, 36)
// reported; the last code.
std::uint16_t LockRegion(std::uint8_t subfunction, std::uint16_t handle, std::uint32_t offset,
                         std::uint32_t length);
// A region lock or unlock of any open file, whatever Multinode says, waiting out another's
// lock as the block transfers do; reports nothing and returns the last code (1: the files
// offer no locks), for the caller to judge.
std::uint16_t LockRegionWaiting(std::uint8_t subfunction, std::uint16_t handle,
                                std::uint32_t offset, std::uint32_t length);

void ReportFileError(const platform::FileObject& file, FileErrorKind kind, std::uint16_t code);
void ReportShareError(std::uint16_t code);
void RefreshFileSize(platform::FileObject& file);
void IoExitReport();
platform::CountedString FileNameOf(const platform::FileObject& file);

}  // namespace bbslib
