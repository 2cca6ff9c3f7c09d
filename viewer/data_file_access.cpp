/*
 * Gives the screens record-based access to the data files, with one policy for locks and failures.
 * Reads, writes and truncation each describe the bytes they touch as a region and run through
 * TransferWaitingOutLocks, which retries conflicts and hands the final code to CheckIo. Locking
 * and unlocking use the library's own waiting call on the same kind of region.
 */
#include "viewer/data_file_access.h"

#include "bbslib/conflict_retry.h"
#include "bbslib/shared_file.h"
#include "platform/dos_files.h"
#include "platform/program.h"

namespace viewer {

namespace {

// Turns record numbers into bytes: with records of 100 bytes, first 3 and records 2 give offset
// 300 and length 200.
bbslib::ContestedRegion RecordsOf(const platform::FileObject& file, std::int32_t first,
                                  std::uint32_t records, platform::RegionUse use) {
  return {file.Handle(), static_cast<std::uint32_t>(first) * file.RecordSize(),
          records * file.RecordSize(), use};
}

// A transfer waits out the nodes as the library's shared files do; a failure that remains is
// the run-time I/O failure.
template <typename Transfer>
void TransferWaitingOutLocks(std::string_view operation, platform::FileObject& file,
                             const bbslib::ContestedRegion& region, Transfer transfer) {
  std::uint16_t code = bbslib::RetryWhile(
      bbslib::kTransferRetries, region, transfer,
      [&](std::uint16_t failure) { return bbslib::IsConflictFor(failure, file, region.use); });
  platform::CheckIo(code, operation, file.Path());
}

}  // namespace

OpenDataFile::OpenDataFile(const platform::CountedString& path, std::uint32_t record_size) {
  file_.Assign(path.view());
  platform::CheckIo(file_.OpenExisting(record_size), "open", file_.Path());
}

// Closes only what Close has not closed already, and ignores the result.
OpenDataFile::~OpenDataFile() {
  if (file_.IsOpen()) file_.Close();
}

void OpenDataFile::Close() { platform::CheckIo(file_.Close(), "close", file_.Path()); }

void ReadDataFile(const platform::CountedString& path, std::uint32_t record_size,
                  std::uint8_t* buffer, int records) {
  OpenDataFile data(path, record_size);
  // One transfer for each record, so a locked record is waited for and retried alone, without
  // reading the earlier ones again.
  for (int record = 0; record < records; ++record)
    ReadRecords(data.file(), record, buffer + static_cast<std::size_t>(record) * record_size, 1);
  // Closed explicitly because the destructor would drop a close failure.
  data.Close();
}

void ReadRecords(platform::FileObject& file, std::int32_t first, void* buffer,
                 std::uint32_t records) {
  TransferWaitingOutLocks("read", file, RecordsOf(file, first, records, platform::RegionUse::Read),
                          [&]() -> std::uint16_t {
                            if (std::uint16_t code = file.Seek(first)) return code;
                            return file.BlockRead(buffer, records);
                          });
}

void WriteRecords(platform::FileObject& file, std::int32_t first, const void* buffer,
                  std::uint32_t records) {
  TransferWaitingOutLocks("write", file,
                          RecordsOf(file, first, records, platform::RegionUse::Write),
                          [&]() -> std::uint16_t {
                            if (std::uint16_t code = file.Seek(first)) return code;
                            return file.BlockWrite(buffer, records);
                          });
}

void TruncateAfter(platform::FileObject& file, std::int32_t records) {
  // Whatever lies after the cut is wanted; a lock there is watched from the cut on.
  bbslib::ContestedRegion region = RecordsOf(file, records, 1, platform::RegionUse::Write);
  // Replaces the one-record length so that the region runs to the highest 32-bit offset. Keeping 1
  // record of 200 bytes gives offset 200 and length 4294967095.
  region.length = UINT32_MAX - region.offset;
  TransferWaitingOutLocks("truncate", file, region, [&]() -> std::uint16_t {
    // The cut is made at the file position, so the seek must come first in every try.
    if (std::uint16_t code = file.Seek(records)) return code;
    return file.Truncate();
  });
}

bool LockRecords(platform::FileObject& file, std::int32_t first, std::uint32_t records) {
  bbslib::ContestedRegion region = RecordsOf(file, first, records, platform::RegionUse::Lock);
  std::uint16_t code =
      bbslib::LockRegionWaiting(platform::dos::kLock, file.Handle(), region.offset, region.length);
  // Tested before CheckIo, which would otherwise treat missing lock support as an I/O failure.
  if (code == platform::dos::kInvalidFunction) return false;
  platform::CheckIo(code, "lock", file.Path());
  return true;
}

// Takes the same first and records as the lock. Call it only after LockRecords returned true,
// since kInvalidFunction gets no exception here.
void UnlockRecords(platform::FileObject& file, std::int32_t first, std::uint32_t records) {
  bbslib::ContestedRegion region = RecordsOf(file, first, records, platform::RegionUse::Lock);
  platform::CheckIo(bbslib::LockRegionWaiting(platform::dos::kUnlock, file.Handle(), region.offset,
                                              region.length),
                    "unlock", file.Path());
}

}  // namespace viewer
