#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/posix/region_lock.h"

namespace platform::posix {

namespace {

constexpr std::uint16_t kInvalidAccessCode = 12;
// The most bytes one pread or pwrite is asked to move; a longer transfer takes several calls.
constexpr std::size_t kBytesPerHostCall = 1u << 30;

// The file holds exactly `bytes` from `position` on.
bool FileHolds(int descriptor, off_t position, const char* bytes, std::size_t count) {
  char held[4096];
  while (count > 0) {
    ssize_t got = pread(descriptor, held, std::min(count, sizeof held), position);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::memcmp(held, bytes, static_cast<std::size_t>(got)) != 0) return false;
    bytes += got;
    position += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.empty() ? "." : path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool InGroup(gid_t group) {
  if (group == getegid()) return true;
  gid_t groups[NGROUPS_MAX];
  int count = getgroups(NGROUPS_MAX, groups);
  return std::find(groups, groups + std::max(count, 0), group) != groups + std::max(count, 0);
}

// DOS's read-only attribute is a property of the file, so the write bits of the class the
// process falls in decide, not whether the process (root, say) could write anyway.
bool WritableByMode(const struct stat& status) {
  if (status.st_uid == geteuid()) return status.st_mode & S_IWUSR;
  if (InGroup(status.st_gid)) return status.st_mode & S_IWGRP;
  return status.st_mode & S_IWOTH;
}

FoundFile Describe(std::string_view name, const struct stat& status) {
  FoundFile found;
  if (S_ISDIR(status.st_mode)) {
    found.attributes |= dos::kDirectory;
  } else {
    if (S_ISREG(status.st_mode)) found.attributes |= dos::kArchive;
    if (!WritableByMode(status)) found.attributes |= dos::kReadOnly;
    found.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), UINT32_MAX));
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..")
    found.attributes |= dos::kHidden;
  return found;
}

// DOS finds a normal file with any mask; directories, hidden and system entries only when
// their bits are asked for.
bool Admitted(std::uint8_t attributes, std::uint8_t mask) {
  const std::uint8_t special = dos::kHidden | dos::kSystem | dos::kDirectory;
  return (attributes & special & ~mask) == 0;
}

// Is a lock of another open of the file in the way of `type` access to the range?
bool ForeignLock(int descriptor, off_t start, off_t length, short type) {
  struct flock lock = RegionLock(type, start, length);
  // Without lock support there is no lock to honour.
  if (fcntl(descriptor, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// Opens `path` for a data file: never blocks (a FIFO without a writer), and refuses anything
// that is not a regular file (a FIFO, device or socket would be read forever, or block), as
// DOS refuses a directory. The descriptor, or -1 with the DOS code in `code` (and the host's
// error in `error`, 0 when no open was refused).
int OpenDataFile(const HostPath& host, int flags, std::uint16_t& code, int& error) {
  error = 0;
  struct stat status;
  // Looked at before the open too: opening a device can have effects of its own.
  if (host.has_status) {
    status = host.status;
  } else if (stat(host.path.c_str(), &status) != 0) {
    status.st_mode = S_IFREG;  // nothing there yet: the open says what becomes of it
  }
  if (!S_ISREG(status.st_mode)) {
    code = dos::kAccessDenied;
    return -1;
  }
  int descriptor;
  do {
    descriptor = open(host.path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    error = errno;
    // An open has DOS's few answers (2, 3, 4, 5); whatever else the host says is a refusal (5).
    code = DosCodeForErrno(error, host, dos::kAccessDenied);
    return -1;
  }
  // O_NONBLOCK stays: on a regular file it changes nothing, and taking it off would cost two
  // more system calls on every open of every drawing.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    code = dos::kAccessDenied;
    return -1;
  }
  code = dos::kOk;
  return descriptor;
}

// A transfer or cut that the host refused. Only a lock is a conflict that passes (33, found
// before the call); every failure here is final, so none may read as access denied (5), which
// callers wait out as a conflict. A handle without the access asked for is DOS's 5 all the same.
std::uint16_t TransferFault(int error, std::uint16_t fault) {
  return error == EBADF ? dos::kAccessDenied : fault;
}

}  // namespace

std::uint16_t DosCodeForErrno(int error, const HostPath& path, std::uint16_t fault) {
  switch (error) {
    case ENOENT:
      return IsDirectory(path.directory) ? dos::kFileNotFound : dos::kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
    case EBUSY:
    case ENOSPC:
    case EDQUOT:
      return dos::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EBADF:
      return dos::kInvalidHandle;
    default:
      return fault;
  }
}

PosixFileService::PosixFileService(DriveMap drives) : drives_(std::move(drives)) {}

PosixFileService::~PosixFileService() {
  for (OpenFile& file : files_)
    if (file.descriptor >= 0) close(file.descriptor);
}

PosixFileService::OpenFile* PosixFileService::Find(std::uint16_t handle) {
  if (handle < kFirstHandle || handle - kFirstHandle >= static_cast<int>(files_.size()))
    return nullptr;
  OpenFile& file = files_[handle - kFirstHandle];
  return file.descriptor >= 0 ? &file : nullptr;
}

int PosixFileService::DescriptorOf(std::uint16_t handle) const {
  if (handle < kFirstHandle || handle - kFirstHandle >= static_cast<int>(files_.size())) return -1;
  return files_[handle - kFirstHandle].descriptor;
}

std::uint16_t PosixFileService::AddHandle(int descriptor, bool writable, std::uint16_t& handle) {
  auto slot = std::find_if(files_.begin(), files_.end(),
                           [](const OpenFile& file) { return file.descriptor < 0; });
  if (slot == files_.end()) {
    if (files_.size() + kFirstHandle > UINT16_MAX) {
      close(descriptor);
      return dos::kTooManyOpenFiles;
    }
    slot = files_.insert(files_.end(), OpenFile{});
  }
  *slot = OpenFile{descriptor, writable, false, 0, {}};
  handle = static_cast<std::uint16_t>(kFirstHandle + (slot - files_.begin()));
  return dos::kOk;
}

std::uint16_t PosixFileService::FindFirst(std::string_view path, std::uint8_t attribute_mask,
                                          FoundFile& found) {
  HostPath host = ResolveDosPath(path, drives_);
  if (host.error) return host.error;
  // "C:", "\" or "BBS\": nothing to search for.
  if (host.name.empty() || host.path.back() == '/')
    return IsDirectory(host.path) ? dos::kFileNotFound : dos::kPathNotFound;

  struct stat status = host.status;
  if (host.has_status || stat(host.path.c_str(), &status) == 0) {
    FoundFile entry = Describe(host.name, status);
    if (!Admitted(entry.attributes, attribute_mask)) return dos::kFileNotFound;
    found = entry;
    return dos::kOk;
  }
  const int error = errno;
  if (error != ENOENT || !HasWildcard(host.name)) {
    // A directory that may not be searched hides its entries: the path is not found.
    std::uint16_t code = DosCodeForErrno(error, host, dos::kFileNotFound);
    return code == dos::kAccessDenied ? dos::kPathNotFound : code;
  }

  DIR* listing = opendir(host.directory.empty() ? "." : host.directory.c_str());
  if (!listing) return dos::kPathNotFound;
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing))
    if (MatchesWildcard(host.name, entry->d_name)) names.emplace_back(entry->d_name);
  closedir(listing);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (stat(JoinHostPath(host.directory, name).c_str(), &status) != 0) continue;
    FoundFile entry = Describe(name, status);
    if (!Admitted(entry.attributes, attribute_mask)) continue;
    found = entry;
    return dos::kOk;
  }
  return dos::kNoMoreFiles;
}

std::uint16_t PosixFileService::Open(std::string_view path, std::uint8_t mode,
                                     std::uint16_t& handle) {
  return OpenIn(path, mode, false, handle);
}

std::uint16_t PosixFileService::OpenAsAllowed(std::string_view path, std::uint8_t& mode,
                                              std::uint16_t& handle) {
  std::uint16_t code = OpenIn(path, mode, true, handle);
  if (code == dos::kOk && !Find(handle)->writable) mode &= ~dos::kAccessMask;
  return code;
}

std::uint16_t PosixFileService::OpenIn(std::string_view path, std::uint8_t mode,
                                       bool reading_where_refused, std::uint16_t& handle) {
  static constexpr int kAccessFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  const unsigned access = mode & dos::kAccessMask;
  if (access > 2) return kInvalidAccessCode;
  HostPath host = ResolveDosPath(path, drives_);
  if (host.error) return host.error;
  std::uint16_t code;
  int error;
  int descriptor = OpenDataFile(host, kAccessFlags[access], code, error);
  bool writable = access != dos::kReadAccess;
  // Refused for want of permission alone: the account may read what it may not write, or the
  // file system is read-only. Root is never refused.
  if (descriptor < 0 && reading_where_refused && access == dos::kReadWriteAccess &&
      (error == EACCES || error == EPERM || error == EROFS)) {
    descriptor = OpenDataFile(host, O_RDONLY, code, error);
    writable = false;
  }
  if (descriptor < 0) return code;
  return AddHandle(descriptor, writable, handle);
}

std::uint16_t PosixFileService::Create(std::string_view path, std::uint16_t& handle) {
  HostPath host = ResolveDosPath(path, drives_);
  if (host.error) return host.error;
  std::uint16_t code;
  int error;
  int descriptor = OpenDataFile(host, O_RDWR | O_CREAT, code, error);
  if (descriptor < 0) return code;
  // Emptied only when no other node holds a part of it locked, so that no locked record is
  // pulled from under its holder: that conflict passes, and is DOS's 5 at a create.
  if (ForeignLock(descriptor, 0, 0, F_WRLCK)) {
    close(descriptor);
    return dos::kAccessDenied;
  }
  int result;
  do {
    result = ftruncate(descriptor, 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    close(descriptor);
    return TransferFault(error, dos::kWriteFault);
  }
  return AddHandle(descriptor, true, handle);
}

std::uint16_t PosixFileService::Close(std::uint16_t handle) {
  OpenFile* file = Find(handle);
  if (!file) return dos::kInvalidHandle;
  const int descriptor = std::exchange(file->descriptor, -1);
  file->locks.clear();
  // The descriptor is gone whatever close says; an I/O error means data may be lost.
  if (close(descriptor) != 0 && errno != EINTR) return dos::kWriteFault;
  return dos::kOk;
}

std::uint16_t PosixFileService::Seek(std::uint16_t handle, std::int32_t position) {
  OpenFile* file = Find(handle);
  if (!file) return dos::kInvalidHandle;
  if (position < 0) {
    file->before_start = true;
    return dos::kOk;
  }
  file->position = position;
  file->before_start = false;
  return dos::kOk;
}

std::uint16_t PosixFileService::CheckForeignLock(const OpenFile& file, std::uint32_t count,
                                                 bool for_write) {
  if (!honour_foreign_locks_) return dos::kOk;
  return ForeignLock(file.descriptor, file.position, count, for_write ? F_WRLCK : F_RDLCK)
             ? dos::kLockViolation
             : dos::kOk;
}

bool PosixFileService::HoldsOverlapping(const OpenFile& file, std::uint32_t offset,
                                        std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{offset} + length;
  for (const Region& region : file.locks)
    if (offset < std::uint64_t{region.offset} + region.length && region.offset < end) return true;
  return false;
}

std::uint16_t PosixFileService::Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                                     std::uint32_t& transferred) {
  transferred = 0;
  OpenFile* file = Find(handle);
  if (!file) return dos::kInvalidHandle;
  if (count == 0 || file->before_start) return dos::kOk;
  if (std::uint16_t code = CheckForeignLock(*file, count, false)) return code;
  char* bytes = static_cast<char*>(buffer);
  while (transferred < count) {
    ssize_t got =
        pread(file->descriptor, bytes + transferred,
              std::min<std::size_t>(count - transferred, kBytesPerHostCall), file->position);
    if (got < 0) {
      if (errno == EINTR) continue;
      // EBADF here: the handle was not opened for reading.
      return TransferFault(errno, dos::kReadFault);
    }
    if (got == 0) break;
    transferred += static_cast<std::uint32_t>(got);
    file->position += got;
  }
  return dos::kOk;
}

std::uint16_t PosixFileService::Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                                      std::uint32_t& transferred) {
  transferred = 0;
  OpenFile* file = Find(handle);
  if (!file) return dos::kInvalidHandle;
  if (count == 0) return dos::kOk;
  if (file->before_start) return dos::kSeekError;
  if (std::uint16_t code = CheckForeignLock(*file, count, true)) return code;
  const char* bytes = static_cast<const char*>(buffer);
  while (transferred < count) {
    ssize_t put =
        pwrite(file->descriptor, bytes + transferred,
               std::min<std::size_t>(count - transferred, kBytesPerHostCall), file->position);
    if (put < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // The file-size limit refuses to write at or beyond it even where the file already
      // holds the very bytes asked for (a record written back in place with only its first
      // bytes changed): then the file is as asked, and the write is whole.
      if (error == EFBIG &&
          FileHolds(file->descriptor, file->position, bytes + transferred, count - transferred)) {
        file->position += count - transferred;
        transferred = count;
        break;
      }
      // A full disk or quota ends the write short, as DOS reports it.
      if (error == ENOSPC || error == EDQUOT || error == EFBIG) break;
      return TransferFault(error, dos::kWriteFault);
    }
    if (put == 0) break;
    transferred += static_cast<std::uint32_t>(put);
    file->position += put;
  }
  return dos::kOk;
}

std::uint16_t PosixFileService::Size(std::uint16_t handle, std::int32_t& size) {
  OpenFile* file = Find(handle);
  if (!file) return dos::kInvalidHandle;
  struct stat status;
  if (fstat(file->descriptor, &status) != 0) return dos::kReadFault;
  size = static_cast<std::int32_t>(std::min<off_t>(status.st_size, INT32_MAX));
  return dos::kOk;
}

std::uint16_t PosixFileService::Truncate(std::uint16_t handle) {
  OpenFile* file = Find(handle);
  if (!file) return dos::kInvalidHandle;
  if (file->before_start) return dos::kSeekError;
  if (!file->writable) return dos::kAccessDenied;
  const off_t position = file->position;
  // Cutting away records that another node holds locked would pull them from under it.
  if (ForeignLock(file->descriptor, position, 0, F_WRLCK)) return dos::kLockViolation;
  int result;
  do {
    result = ftruncate(file->descriptor, position);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return dos::kOk;
  // EINVAL (a file that cannot be cut), EFBIG, EPERM, EIO: none of them passes with a wait.
  return TransferFault(errno, dos::kWriteFault);
}

std::uint16_t PosixFileService::LockRegionOnce(std::uint8_t subfunction, std::uint16_t handle,
                                               std::uint32_t offset, std::uint32_t length) {
  OpenFile* file = Find(handle);
  if (!file) return dos::kInvalidHandle;
  if (subfunction != dos::kLock && subfunction != dos::kUnlock) return dos::kInvalidFunction;
  if (length == 0) return dos::kOk;

  auto same = std::find_if(file->locks.begin(), file->locks.end(), [&](const Region& region) {
    return region.offset == offset && region.length == length;
  });
  if (subfunction == dos::kLock) {
    if (HoldsOverlapping(*file, offset, length)) return dos::kLockViolation;
  } else if (same == file->locks.end()) {
    return dos::kLockViolation;
  }

  struct flock lock = RegionLock(subfunction == dos::kUnlock ? F_UNLCK
                                 : file->writable            ? F_WRLCK
                                                             : F_RDLCK,
                                 offset, length);
  int result;
  do {
    result = fcntl(file->descriptor, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    switch (errno) {
      case EAGAIN:
      case EACCES:
        return dos::kLockViolation;
      case EBADF:
        return dos::kInvalidHandle;
      default:  // EINVAL, ENOLCK, EOPNOTSUPP: no lock support here
        return dos::kInvalidFunction;
    }
  }
  if (subfunction == dos::kLock)
    file->locks.push_back({offset, length});
  else
    file->locks.erase(same);
  return dos::kOk;
}

bool PosixFileService::RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                                  RegionUse use) {
  OpenFile* file = Find(handle);
  if (!file || file->descriptor < 0 || length == 0) return false;
  // A handle's own regions stand in the way of its locks as another's do.
  if (use == RegionUse::Lock && HoldsOverlapping(*file, offset, length)) return true;
  return ForeignLock(file->descriptor, offset, length, use == RegionUse::Read ? F_RDLCK : F_WRLCK);
}

}  // namespace platform::posix
