// DOS file services over the host's files. Every operation returns a DOS result code (0 is
// success). Paths are as DOS writes them: a backslash is a directory separator.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

namespace dos {
// Result codes.
constexpr std::uint16_t kOk = 0;
constexpr std::uint16_t kInvalidFunction = 1;  // also: no file-sharing support
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kInvalidDrive = 15;
constexpr std::uint16_t kNoMoreFiles = 18;
constexpr std::uint16_t kSeekError = 25;
constexpr std::uint16_t kWriteFault = 29;
constexpr std::uint16_t kReadFault = 30;
constexpr std::uint16_t kLockViolation = 33;
constexpr std::uint16_t kSharingBufferExceeded = 36;
// The run-time file layer's own codes.
constexpr std::uint16_t kDiskRead = 100;   // a read transferred fewer bytes than asked
constexpr std::uint16_t kDiskWrite = 101;  // a write transferred fewer bytes than asked
constexpr std::uint16_t kFileNotAssigned = 102;
constexpr std::uint16_t kFileNotOpen = 103;

// Directory-search attribute bits.
constexpr std::uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolumeLabel = 0x08,
                       kDirectory = 0x10, kArchive = 0x20;

// Open mode 66 (42h): read/write access, deny none.
constexpr std::uint8_t kSharedReadWrite = 0x42;
// Open mode 64 (40h): read access, deny none.
constexpr std::uint8_t kSharedRead = 0x40;
// Open mode access bits (low three bits): 0 read, 1 write, 2 read/write.
constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kReadAccess = 0, kReadWriteAccess = 2;

// Region-lock subfunctions.
constexpr std::uint8_t kLock = 0, kUnlock = 1;
}  // namespace dos

// What a region is wanted for, when asking whether another's lock stands in the way.
enum class RegionUse : std::uint8_t { Read, Write, Lock };

struct FoundFile {
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
};

class FileService {
 public:
  virtual ~FileService() = default;
  // Directory search for one path. A normal file is always found; a directory, hidden or
  // system file only when its bit is in the mask. 2, 3 or 18 when nothing matches.
  virtual std::uint16_t FindFirst(std::string_view path, std::uint8_t attribute_mask,
                                  FoundFile& found) = 0;
  // Opens an existing file in an open mode (access and sharing bits).
  virtual std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) = 0;
  // Open, except that a read/write open that is refused only because the file may not be
  // written here (the account may only read it, or its file system is read-only) opens it for
  // reading only, with the same sharing: `mode` then has read access. A service that cannot
  // tell why an open was refused answers as Open does.
  virtual std::uint16_t OpenAsAllowed(std::string_view path, std::uint8_t& mode,
                                      std::uint16_t& handle) {
    return Open(path, mode, handle);
  }
  // Creates a file, or empties an existing one, open for read and write.
  virtual std::uint16_t Create(std::string_view path, std::uint16_t& handle) = 0;
  virtual std::uint16_t Close(std::uint16_t handle) = 0;
  // Position from the start of the file. A negative position is accepted; a read there
  // transfers nothing, a write there fails.
  virtual std::uint16_t Seek(std::uint16_t handle, std::int32_t position) = 0;
  // A read that transfers fewer bytes than asked is not an error here (transferred says how
  // many); a region locked by another process gives 33.
  virtual std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                             std::uint32_t& transferred) = 0;
  virtual std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                              std::uint32_t& transferred) = 0;
  virtual std::uint16_t Size(std::uint16_t handle, std::int32_t& size) = 0;
  // Cuts the file at the current position.
  virtual std::uint16_t Truncate(std::uint16_t handle) = 0;
  // One region lock or unlock (DOS function 5Ch), as the service answers it: no retry.
  virtual std::uint16_t LockRegionOnce(std::uint8_t subfunction, std::uint16_t handle,
                                       std::uint32_t offset, std::uint32_t length) = 0;
  // Would reading, writing or locking the region meet a lock now? A cheap look that changes
  // nothing, so that a wait for a node's lock can end as soon as the lock goes.
  virtual bool RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                          RegionUse use) = 0;
};

}  // namespace platform
