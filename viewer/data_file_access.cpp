#include "viewer/data_file_access.h"

#include "bbslib/multitasker.h"
#include "platform/dos_files.h"
#include "platform/program.h"
#include "platform/services.h"

namespace viewer {

namespace {
constexpr int kRetries = 120;            // 121 tries in all
constexpr std::int16_t kPauseTicks = 9;  // about half a second each
}  // namespace

void TransferWaitingOutLocks(std::string_view operation, std::string_view path,
                             const std::function<std::uint16_t()>& transfer) {
  std::uint16_t code = transfer();
  for (int tries = 0;
       (code == platform::dos::kAccessDenied || code == platform::dos::kLockViolation) &&
       tries < kRetries;
       ++tries) {
    bbslib::PauseTicks(kPauseTicks);
    code = transfer();
  }
  platform::CheckIo(code, operation, path);
}

void ReadRecords(platform::FileObject& file, std::int32_t first, void* buffer,
                 std::uint32_t records) {
  TransferWaitingOutLocks("read", file.Path(), [&]() -> std::uint16_t {
    if (std::uint16_t code = file.Seek(first)) return code;
    return file.BlockRead(buffer, records);
  });
}

void WriteRecords(platform::FileObject& file, std::int32_t first, const void* buffer,
                  std::uint32_t records) {
  TransferWaitingOutLocks("write", file.Path(), [&]() -> std::uint16_t {
    if (std::uint16_t code = file.Seek(first)) return code;
    return file.BlockWrite(buffer, records);
  });
}

void TruncateAfter(platform::FileObject& file, std::int32_t records) {
  TransferWaitingOutLocks("truncate", file.Path(), [&]() -> std::uint16_t {
    if (std::uint16_t code = file.Seek(records)) return code;
    return file.Truncate();
  });
}

bool LockRecords(platform::FileObject& file, std::int32_t first, std::uint32_t records) {
  bool supported = true;
  TransferWaitingOutLocks("lock", file.Path(), [&]() -> std::uint16_t {
    std::uint16_t code = platform::Files().LockRegion(
        platform::dos::kLock, file.Handle(), static_cast<std::uint32_t>(first) * file.RecordSize(),
        records * file.RecordSize());
    if (code != platform::dos::kInvalidFunction) return code;
    supported = false;
    return platform::dos::kOk;
  });
  return supported;
}

void UnlockRecords(platform::FileObject& file, std::int32_t first, std::uint32_t records) {
  platform::CheckIo(
      platform::Files().LockRegion(platform::dos::kUnlock, file.Handle(),
                                   static_cast<std::uint32_t>(first) * file.RecordSize(),
                                   records * file.RecordSize()),
      "unlock", file.Path());
}

}  // namespace viewer
