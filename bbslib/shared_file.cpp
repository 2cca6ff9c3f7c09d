#include "bbslib/shared_file.h"

#include <algorithm>
#include <array>
#include <string>

#include "bbslib/conflict_retry.h"
#include "bbslib/heap_block.h"
#include "bbslib/pause_ticks.h"
#include "bbslib/record_cache.h"
#include "bbslib/record_fields.h"
#include "bbslib/records.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/services.h"

namespace bbslib {

using platform::CountedString;

namespace {

FileLayerState state;

constexpr std::uint32_t kHeaderLockLength = shared_header_layout::kSize;

const char* KindWord(FileErrorKind kind) {
  switch (kind) {
    case FileErrorKind::Lock:
      return "LOCK";
    case FileErrorKind::Unlock:
      return "UNLOCK";
    case FileErrorKind::Read:
      return "READ";
    case FileErrorKind::Write:
      return "WRITE";
  }
  return "";
}

// The loop shared by ReadBlock and WriteBlock: conflicts are waited out, a short read on the
// first attempt gets one size refresh and one more attempt that is not counted as a try.
template <typename Transfer>
void TransferBlock(platform::FileObject& file, std::int32_t offset, std::uint16_t count,
                   Transfer transfer, FileErrorKind kind) {
  std::uint16_t& error = state.LastIoError;
  error = 0;
  ConflictRetry retry(kTransferRetries);
  const ContestedRegion region{
      file.Handle(), static_cast<std::uint32_t>(offset), count,
      kind == FileErrorKind::Read ? platform::RegionUse::Read : platform::RegionUse::Write};
  bool first = true;
  bool refreshed, conflict;
  do {
    refreshed = false;
    error = file.Seek(offset);
    if (error == 0) error = transfer();
    if (error == platform::dos::kDiskRead && first) {
      RefreshFileSize(file);
      refreshed = true;
    }
    conflict = IsConflictFor(error, file, region.use);
    if (conflict) retry.Wait(error, region);
    first = false;
  } while (refreshed || (conflict && !retry.Exhausted()));
  if (error != 0) ReportFileError(file, kind, error);
}

// A lock waits for the bytes to be free; an unlock that failed has nothing of another's to
// wait for, so it keeps the whole pause.
ContestedRegion LockWatch(std::uint8_t subfunction, std::uint16_t handle, std::uint32_t offset,
                          std::uint32_t length) {
  return {handle, offset, subfunction == platform::dos::kLock ? length : 0,
          platform::RegionUse::Lock};
}

std::int32_t SizeOf(platform::FileObject& file) {
  std::int32_t size = 0;
  platform::CheckIo(file.FileSize(size), "size", file.Path());
  return size;
}

// Copies length bytes at offset from one file object to another. A transfer's count is 16
// bits wide, and the heap may have less room than the tail, so the tail goes in pieces; with
// no heap at all a small buffer of our own does the work.
void MoveTail(platform::FileObject& from, platform::FileObject& to, std::int32_t offset,
              std::int64_t length) {
  std::size_t wanted =
      static_cast<std::size_t>(std::min<std::int64_t>(length, std::int64_t{kLargestBlockCount}));
  HeapBlock block(std::min(wanted, platform::Heap().MaxAvail()));
  std::array<std::uint8_t, 512> fallback;
  std::uint8_t* buffer = block ? block.data() : fallback.data();
  std::size_t capacity = block ? block.size() : fallback.size();
  while (length > 0) {
    auto piece = static_cast<std::uint16_t>(std::min<std::int64_t>(length, capacity));
    ReadBlock(from, buffer, offset, piece);
    WriteBlock(to, buffer, offset, piece);
    offset += piece;
    length -= piece;
  }
}

}  // namespace

FileLayerState& FileLayer() { return state; }

void InitFileLayer() {
  state = FileLayerState{};
  state.DosVersion = platform::Host().DosVersion();
  state.saved_exit_handler = platform::CurrentExitHandler();
  platform::SetExitHandler(IoExitReport);
}

void InitShared(SharedFile& file) {
  // As at start-up: nothing open, no cache; a handle from before is not the service's now.
  file = SharedFile{};
}

bool OpenShared(SharedFile& file) {
  // Opening again without a close must not lose the cache's dirty records or its memory.
  if (file.IsOpen) CloseShared(file);
  file.IsOpen = false;
  state.LastIoError = file.file.OpenExisting(1);
  if (state.LastIoError != 0) return false;
  file.LockCount = 0;
  file.cache.CacheCapacity = 0;
  file.cache.CacheCount = 0;
  file.IsOpen = true;
  ReadBlock(file.file, file.HeaderCopy.data(), 0, shared_header_layout::kSize);
  SharedFileHeader header = SharedFileHeader::Decode(file.HeaderCopy.data());
  file.RecordSize = header.RecordSize;
  file.DataStart = header.DataStart;
  return true;
}

void CloseShared(SharedFile& file) {
  if (!file.IsOpen) return;
  if (file.LockCount > 0) {
    file.LockCount = 1;
    UnlockShared(file);
  }
  file.file.Close();
  file.IsOpen = false;
}

void ReadBlock(platform::FileObject& file, void* buffer, std::int32_t offset, std::uint16_t count) {
  TransferBlock(
      file, offset, count, [&] { return file.BlockRead(buffer, count); }, FileErrorKind::Read);
}

void WriteBlock(platform::FileObject& file, const void* buffer, std::int32_t offset,
                std::uint16_t count) {
  TransferBlock(
      file, offset, count, [&] { return file.BlockWrite(buffer, count); }, FileErrorKind::Write);
}

std::int32_t RecordOffset(const SharedFile& file, std::int32_t record_number) {
  // Wraps at 32 bits as the file positions do, without signed overflow.
  std::uint32_t index = static_cast<std::uint32_t>(record_number) - 1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(file.DataStart) +
                                   index * file.RecordSize);
}

std::int32_t RecordCount(SharedFile& file) {
  // A header with no record size addresses no records; dividing by it would end the program.
  if (file.RecordSize == 0) return 0;
  std::int64_t bytes = static_cast<std::int64_t>(SizeOf(file.file)) - file.DataStart;
  return static_cast<std::int32_t>(bytes / file.RecordSize);
}

void WriteRecord(SharedFile& file, std::int32_t record_number, const void* source) {
  WriteBlock(file.file, source, RecordOffset(file, record_number), file.RecordSize);
}

bool LockShared(SharedFile& file) {
  if (!file.IsOpen) return false;
  if (file.LockCount == 0) {
    std::uint16_t code = LockRegion(platform::dos::kLock, file.file.Handle(), 0, kHeaderLockLength);
    if (code != 0) {
      ReportFileError(file.file, FileErrorKind::Lock, code);
      return false;
    }
  }
  ++file.LockCount;
  return true;
}

void UnlockShared(SharedFile& file) {
  if (file.LockCount <= 0) return;
  if (--file.LockCount > 0) return;
  ReleaseCache(file);
  std::uint16_t code = LockRegion(platform::dos::kUnlock, file.file.Handle(), 0, kHeaderLockLength);
  if (code != 0) ReportFileError(file.file, FileErrorKind::Unlock, code);
}

std::uint16_t LockRegion(std::uint8_t subfunction, std::uint16_t handle, std::uint32_t offset,
                         std::uint32_t length) {
  if (!state.Multinode) return 0;
  const platform::DosVersionNumber& version = state.DosVersion;
  if (version.major < 3 || (version.major == 3 && version.minor < 30)) {
    platform::TheConsole().WriteLn("DOS 3.3 or higher is required for running multinode systems.");
    platform::EndProgram(2);
  }
  return RetryWhile(
      kLockRetries, LockWatch(subfunction, handle, offset, length),
      [&] {
        std::uint16_t code = platform::Files().LockRegionOnce(subfunction, handle, offset, length);
        if (code != 0) ReportShareError(code);
        return code;
      },
      [](std::uint16_t code) { return code != 0; });
}

std::uint16_t LockRegionWaiting(std::uint8_t subfunction, std::uint16_t handle,
                                std::uint32_t offset, std::uint32_t length) {
  return RetryWhile(
      kTransferRetries, LockWatch(subfunction, handle, offset, length),
      [&] { return platform::Files().LockRegionOnce(subfunction, handle, offset, length); },
      IsConflict);
}

void ReportFileError(const platform::FileObject& file, FileErrorKind kind, std::uint16_t code) {
  platform::TheConsole().WriteLn(std::string(KindWord(kind)) + " Error " + std::to_string(code) +
                                 " on file " + FileNameOf(file).str());
  if (kind == FileErrorKind::Read || kind == FileErrorKind::Write) platform::EndProgram(2);
}

void ReportShareError(std::uint16_t code) {
  const char* message = nullptr;
  switch (code) {
    case platform::dos::kInvalidFunction:
      message = "Share not detected.  Load SHARE.EXE or equivalent.";
      break;
    case platform::dos::kInvalidHandle:
      message = "Invalid file handle";
      break;
    case platform::dos::kSharingBufferExceeded:
      message = "SHARE buffer overflow";
      break;
    default:
      return;
  }
  platform::TheConsole().WriteLn();
  platform::TheConsole().WriteLn(message);
  platform::EndProgram(2);
}

void RefreshFileSize(platform::FileObject& file) {
  // A file open for reading only cannot be written through, so its size is not brought up
  // to date: the read is made again as it stands.
  if (file.ForReadingOnly()) return;
  std::int32_t known_size = SizeOf(file);
  platform::FileObject second;
  second.Assign(FileNameOf(file).view());
  state.LastIoError = second.OpenExisting(1);
  if (state.LastIoError != 0) return;
  std::int32_t current_size = SizeOf(second);
  if (current_size > known_size)
    MoveTail(second, file, known_size, static_cast<std::int64_t>(current_size) - known_size);
  if (state.LastIoError == 0) platform::CheckIo(second.Close(), "close", second.Path());
}

void IoExitReport() {
  platform::SetExitHandler(state.saved_exit_handler);
  std::uint16_t code = state.LastIoError;
  if (code == 0) return;
  platform::Console& console = platform::TheConsole();
  console.WriteLn("I/O Error Code = " + std::to_string(code));
  if (code == platform::dos::kTooManyOpenFiles) {
    console.WriteLn("This error may be due to lack of file handles. Increase the FILES= statement");
    console.WriteLn("in your CONFIG.SYS file, reboot your system and try again.");
    console.WriteLn();
  }
  if (code == platform::dos::kDiskRead) {
    console.WriteLn(
        "This error usually indicates that a data file is corrupt. If the error occured");
    console.WriteLn(
        "on a message subboard or file area, use the CONFIG program to repair the area.");
    console.WriteLn("If it occured on the User or Alias file, run User/Balance. If you cannot");
    console.WriteLn("resolve the problem, try restoring the affected files from your last backup.");
    console.WriteLn();
  }
  PauseTicks(4);
}

CountedString FileNameOf(const platform::FileObject& file) { return CountedString(file.Path()); }

}  // namespace bbslib
