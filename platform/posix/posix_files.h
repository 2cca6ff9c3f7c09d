// DOS file handles over POSIX file descriptors, with DOS paths (dos_path.h) and DOS result
// codes.
//
// Region locks: DOS locks are mandatory and exclusive, POSIX ones advisory. A region lock is
// an open-file-description write lock (F_OFD_SETLK), which conflicts with the locks of every
// other open of the file, in this process or another, and with classic POSIX locks (those a
// DOS emulator takes for its programs). Before every read and write the range to be moved is
// checked for a lock held through another open of the file, and the transfer fails with 33 if
// there is one, as it would on DOS. The check and the transfer are two steps, so a lock taken
// between them goes unseen; DOS programs lock before they touch, which is what matters.
// A read is stopped by another's write lock only; a write by any lock.
//
// As on DOS, a handle cannot lock a region that overlaps one it holds, and an unlock must name
// a region exactly as it was locked (else 33). A lock of length 0 covers nothing and succeeds.
// Create does not empty a file of which another open holds a region locked (5).
// A handle opened for reading only takes a read lock (POSIX wants write access for a write
// lock): it keeps out writes and the locks of handles that may write, but no read, and no
// lock of another handle opened for reading only.
//
// Other choices: a write of 0 bytes writes nothing (it does not cut the file; Truncate does);
// sizes beyond 2 GB read as 2147483647; a full disk makes a short write, not an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/posix/dos_path.h"

namespace platform::posix {

class PosixFileService : public FileService {
 public:
  explicit PosixFileService(DriveMap drives = DriveFromEnvironment);
  ~PosixFileService() override;
  PosixFileService(const PosixFileService&) = delete;
  PosixFileService& operator=(const PosixFileService&) = delete;

  std::uint16_t FindFirst(std::string_view path, std::uint8_t attribute_mask,
                          FoundFile& found) override;
  std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) override;
  // A read/write open refused with EACCES, EPERM or EROFS is made again for reading only.
  std::uint16_t OpenAsAllowed(std::string_view path, std::uint8_t& mode,
                              std::uint16_t& handle) override;
  std::uint16_t Create(std::string_view path, std::uint16_t& handle) override;
  std::uint16_t Close(std::uint16_t handle) override;
  std::uint16_t Seek(std::uint16_t handle, std::int32_t position) override;
  std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                     std::uint32_t& transferred) override;
  std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                      std::uint32_t& transferred) override;
  std::uint16_t Size(std::uint16_t handle, std::int32_t& size) override;
  std::uint16_t Truncate(std::uint16_t handle) override;
  std::uint16_t LockRegionOnce(std::uint8_t subfunction, std::uint16_t handle, std::uint32_t offset,
                               std::uint32_t length) override;
  bool RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                  RegionUse use) override;

  // Transfers from now on cross other opens' locks, as under a DOS emulator that ignores
  // region locks (for the node simulator's lockless nodes).
  void IgnoreForeignLocks() { honour_foreign_locks_ = false; }

  // The host descriptor behind a handle, or -1 (for tests).
  int DescriptorOf(std::uint16_t handle) const;

  // Handles are numbered from 5 up, as DOS numbers them after its five standard devices.
  static constexpr std::uint16_t kFirstHandle = 5;

 private:
  struct Region {
    std::uint32_t offset, length;
  };
  struct OpenFile {
    int descriptor = -1;
    bool writable = false;
    bool before_start = false;  // seeked to a negative position
    off_t position = 0;         // kept here so that transfers need no seek of their own
    std::vector<Region> locks;  // the regions this handle holds
  };

  OpenFile* Find(std::uint16_t handle);
  std::uint16_t OpenIn(std::string_view path, std::uint8_t mode, bool reading_where_refused,
                       std::uint16_t& handle);
  std::uint16_t AddHandle(int descriptor, bool writable, std::uint16_t& handle);
  // 33 when another open of the file holds a lock that the transfer of `count` bytes from the
  // current position would cross.
  std::uint16_t CheckForeignLock(const OpenFile& file, std::uint32_t count, bool for_write);
  // Does the handle itself hold a region that shares a byte with the `length` bytes from
  // `offset`?
  static bool HoldsOverlapping(const OpenFile& file, std::uint32_t offset, std::uint32_t length);

  DriveMap drives_;
  bool honour_foreign_locks_ = true;
  std::vector<OpenFile> files_;  // index: handle - kFirstHandle
};

// The DOS result code for a host error of an operation on `path` (used for ENOENT: 2 when
// the directory exists, 3 when it does not). `fault` is the code for an I/O error.
std::uint16_t DosCodeForErrno(int error, const HostPath& path, std::uint16_t fault);

}  // namespace platform::posix
