/*
 * Keeps files as byte vectors and answers file calls on them with DOS result codes. Open and
 * Create give out handles, which hold a path and a position but no bytes, so two handles on one
 * path see each other's writes at once. Read, Write and LockRegion check one shared list of locks
 * for an overlap with another owner. Calls that open or use a handle end in Note, which journals
 * the operation and returns its result, so failures are recorded too; FindFirst leaves no entry.
 */
#include "tests/support/memory_files.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace dos = platform::dos;
using Op = MemoryFiles::Operation;

const MemoryFiles::Bytes& MemoryFiles::File(const std::string& path) const {
  // Static, so that the reference returned for a missing path stays valid.
  static const Bytes kNone;
  auto found = files_.find(path);
  return found == files_.end() ? kNone : found->second;
}

void MemoryFiles::LockByOtherProcess(const std::string& path, std::uint32_t offset,
                                     std::uint32_t length) {
  // Handles are numbered from 5 up, which leaves owner 0 free for the other process.
  locks_.push_back({path, 0, offset, length});
}

void MemoryFiles::ReleaseOtherProcessLocks() {
  std::erase_if(locks_, [](const Lock& lock) { return lock.owner == 0; });
}

int MemoryFiles::HeldLocks() const {
  return static_cast<int>(
      std::count_if(locks_.begin(), locks_.end(), [](const Lock& l) { return l.owner != 0; }));
}

bool MemoryFiles::LockedByOther(const std::string& path, std::uint16_t owner, std::uint64_t offset,
                                std::uint64_t length) const {
  // The ranges are half open: a lock of 10 bytes at 10 conflicts with 5 bytes at 8, since 8 < 20
  // and 10 < 13, but not with a transfer at 20. The 64-bit sums keep a region near the top of the
  // 32-bit range from wrapping.
  return std::any_of(locks_.begin(), locks_.end(), [&](const Lock& lock) {
    return lock.path == path && lock.owner != owner && offset < lock.offset + lock.length &&
           lock.offset < offset + length;
  });
}

std::uint16_t MemoryFiles::Note(Operation operation) {
  journal_.push_back(operation);
  return operation.result;
}

std::uint16_t MemoryFiles::FindFirst(std::string_view path, std::uint8_t,
                                     platform::FoundFile& found) {
  auto file = files_.find(std::string(path));
  if (file == files_.end()) return dos::kFileNotFound;
  found = {dos::kArchive, static_cast<std::uint32_t>(file->second.size())};
  return dos::kOk;
}

std::uint16_t MemoryFiles::Open(std::string_view path, std::uint8_t, std::uint16_t& handle) {
  Op op{Op::kOpen, std::string(path)};
  if (!Exists(op.path)) {
    op.result = dos::kFileNotFound;
  } else {
    // Close does not give numbers back, so until the 16-bit counter wraps a stale handle finds no
    // entry instead of another file.
    handle = next_handle_++;
    handles_[handle] = {op.path, 0};
    op.handle = handle;
  }
  return Note(op);
}

std::uint16_t MemoryFiles::Create(std::string_view path, std::uint16_t& handle) {
  Op op{Op::kCreate, std::string(path)};
  files_[op.path].clear();
  handle = next_handle_++;
  handles_[handle] = {op.path, 0};
  op.handle = handle;
  return Note(op);
}

std::uint16_t MemoryFiles::Close(std::uint16_t handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return Note({Op::kClose, "", handle, 0, 0, dos::kInvalidHandle});
  Op op{Op::kClose, found->second.path, handle};
  // Locks the handle still holds go with it, without unlock entries in the journal.
  std::erase_if(locks_, [handle](const Lock& lock) { return lock.owner == handle; });
  handles_.erase(found);
  return Note(op);
}

std::uint16_t MemoryFiles::Seek(std::uint16_t handle, std::int32_t position) {
  auto found = handles_.find(handle);
  if (found == handles_.end())
    return Note({Op::kSeek, "", handle, position, 0, dos::kInvalidHandle});
  // A negative position or one past the end is accepted here and only matters at the next
  // transfer.
  found->second.position = position;
  return Note({Op::kSeek, found->second.path, handle, position});
}

std::uint16_t MemoryFiles::Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                                std::uint32_t& transferred) {
  transferred = 0;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return Note({Op::kRead, "", handle, 0, count, dos::kInvalidHandle});
  Handle& h = found->second;
  // Built before the transfer, so the journal shows where it started and the count asked for, not
  // the bytes moved.
  Op op{Op::kRead, h.path, handle, h.position, count};
  const Bytes& bytes = files_[h.path];
  // The lock test comes before the end-of-file test, so reading a locked region past the last byte
  // fails instead of giving 0 bytes.
  if (h.position >= 0 && count > 0 && LockedByOther(h.path, handle, h.position, count)) {
    op.result = dos::kLockViolation;
  } else if (h.position >= 0 && h.position < static_cast<std::int64_t>(bytes.size())) {
    // With 10 bytes in the file, position 8 and count 5, 2 bytes are moved and the result is still
    // 0.
    transferred = static_cast<std::uint32_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes.size()) - h.position));
    std::memcpy(buffer, bytes.data() + h.position, transferred);
    h.position += transferred;
  }
  return Note(op);
}

std::uint16_t MemoryFiles::Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                                 std::uint32_t& transferred) {
  transferred = 0;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return Note({Op::kWrite, "", handle, 0, count, dos::kInvalidHandle});
  Handle& h = found->second;
  Op op{Op::kWrite, h.path, handle, h.position, count};
  Bytes& bytes = files_[h.path];
  if (h.position < 0) {
    op.result = dos::kSeekError;
  } else if (count > 0 && LockedByOther(h.path, handle, h.position, count)) {
    op.result = dos::kLockViolation;
  } else {
    std::size_t end = static_cast<std::size_t>(h.position) + count;
    // A gap is filled with zeros: 4 bytes written at 10 in a 6-byte file grow it to 14, with 6 to
    // 9 zero. A count of 0 past the end still grows the file to the position.
    if (bytes.size() < end) bytes.resize(end, 0);
    std::memcpy(bytes.data() + h.position, buffer, count);
    transferred = count;
    h.position += count;
  }
  return Note(op);
}

std::uint16_t MemoryFiles::Size(std::uint16_t handle, std::int32_t& size) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return Note({Op::kSize, "", handle, 0, 0, dos::kInvalidHandle});
  size = static_cast<std::int32_t>(files_[found->second.path].size());
  return Note({Op::kSize, found->second.path, handle});
}

std::uint16_t MemoryFiles::Truncate(std::uint16_t handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return Note({Op::kTruncate, "", handle, 0, 0, dos::kInvalidHandle});
  Handle& h = found->second;
  // Cuts the file at the handle's position, or grows it with zeros when the position is past the
  // end; a negative position counts as 0.
  files_[h.path].resize(static_cast<std::size_t>(std::max<std::int64_t>(h.position, 0)));
  return Note({Op::kTruncate, h.path, handle, h.position});
}

std::uint16_t MemoryFiles::LockRegion(std::uint8_t subfunction, std::uint16_t handle,
                                      std::uint32_t offset, std::uint32_t length) {
  // A subfunction other than kLock is journaled as kUnlock, even one that is refused below.
  Op op{subfunction == dos::kLock ? Op::kLock : Op::kUnlock, "", handle, offset, length};
  auto found = handles_.find(handle);
  if (found == handles_.end()) {
    op.result = dos::kInvalidHandle;
    return Note(op);
  }
  op.path = found->second.path;
  if (subfunction == dos::kLock) {
    // Only other owners' locks conflict, so a handle may lock one region twice and then needs two
    // unlocks.
    if (LockedByOther(op.path, handle, offset, length)) {
      op.result = dos::kLockViolation;
    } else {
      locks_.push_back({op.path, handle, offset, length});
    }
  } else if (subfunction == dos::kUnlock) {
    // An unlock must name a region exactly as it was locked.
    auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) {
      // The path need not be compared, since a handle stays with one file.
      return l.owner == handle && l.offset == offset && l.length == length;
    });
    if (lock == locks_.end()) {
      op.result = dos::kLockViolation;
    } else {
      locks_.erase(lock);
    }
  } else {
    op.result = dos::kInvalidFunction;
  }
  return Note(op);
}

}  // namespace testing_support
