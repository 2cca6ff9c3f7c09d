/*
 * Answers DOS file calls from a map of in-memory files. A service call fills in a FileCall, gives
 * an injected fault the chance to answer it, applies the DOS rules and ends in Log, which hands
 * the call's result back to the caller, 0 for success. Handles point straight at their entry in
 * files_ and locks refer to handles by number, so removing a file or closing a handle has to mend
 * whatever refers to it. RegionBusy only looks: it logs nothing and uses up no fault.
 */
#include "tests/support/fake_files.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace dos = platform::dos;

void FakeFileService::AddFile(const std::string& path, std::vector<std::uint8_t> bytes,
                              std::uint8_t attributes) {
  // Assigning to a path already present replaces the contents in place, so handles open on it stay
  // valid and see the new bytes.
  files_[path] = File{std::move(bytes), attributes};
}

void FakeFileService::Remove(const std::string& path) {
  if (files_.erase(path) == 0) return;
  // The erased entry's memory is gone, so each handle on it must lose its pointer. The handle
  // stays open, and adding the path again does not reconnect it.
  for (auto& [number, handle] : handles_)
    if (handle.path == path) handle.file = nullptr;
}

FakeFileService::File& FakeFileService::FileOf(const Handle& handle) {
  // This leaves before the caller reaches Log, so the call that meets a removed file is not
  // recorded.
  if (!handle.file) throw std::out_of_range("the file of handle was removed: " + handle.path);
  return *handle.file;
}

std::vector<FileCall> FakeFileService::CallsOf(FileOp op) const {
  std::vector<FileCall> found;
  for (const FileCall& call : calls_)
    if (call.op == op) found.push_back(call);
  return found;
}

// The first matching fault with times left decides alone: while it is still skipping, later
// entries are neither tried nor counted down. With skip 2 and times 1, calls one and two pass, the
// third fails, and the spent fault is then passed over. A negative times never counts down.
FileFault* FakeFileService::MatchFault(FileOp op, const std::string& path) {
  for (FileFault& fault : faults_) {
    if (fault.op != op || fault.times == 0) continue;
    if (!fault.path.empty() && fault.path != path) continue;
    if (fault.skip > 0) {
      --fault.skip;
      return nullptr;
    }
    if (fault.times > 0) --fault.times;
    return &fault;
  }
  return nullptr;
}

std::uint16_t FakeFileService::Log(const FileCall& call) {
  if (keep_calls) calls_.push_back(call);
  // Runs after the call's effects and its log entry are in place, so the callback sees the state
  // the call left behind.
  if (on_call) on_call(call);
  return call.result;
}

std::uint16_t FakeFileService::Refuse(FileCall& call, std::uint16_t code) {
  call.result = code;
  return Log(call);
}

// Uses only the fault's code; a transfer limit is honoured in StartTransfer alone.
bool FakeFileService::Faulted(FileCall& call) {
  FileFault* fault = MatchFault(call.op, call.path);
  if (fault) call.result = fault->code;
  return fault != nullptr;
}

FakeFileService::Handle* FakeFileService::StartTransfer(FileCall& call, std::uint16_t handle,
                                                        std::uint32_t count,
                                                        std::optional<std::uint32_t>& limit) {
  call.handle = handle;
  call.count = count;
  // The handle is looked up before the faults, so a call on a closed handle uses none up, and the
  // path it fills in is what the fault is matched against.
  Handle* open = Find(call);
  if (!open) return nullptr;
  call.offset = open->position;
  if (FileFault* fault = MatchFault(call.op, call.path)) {
    if (!fault->transfer) {
      call.result = fault->code;
      return nullptr;
    }
    limit = fault->transfer;
  }
  return open;
}

// Needs an open `handle`, since at() throws otherwise. Offsets are 64-bit so that a region near
// the top of the 32-bit range does not wrap round when its length is added.
bool FakeFileService::LockInTheWay(std::uint16_t handle, std::int64_t offset, std::int64_t length,
                                   platform::RegionUse use) const {
  if (length == 0) return false;
  const Handle& own = handles_.at(handle);
  // Locking through a read-only handle counts as reading, which lets two such handles lock the
  // same bytes.
  const bool read_use =
      use == platform::RegionUse::Read ||
      (use == platform::RegionUse::Lock && (own.mode & dos::kAccessMask) == dos::kReadAccess);
  return std::any_of(locks_.begin(), locks_.end(), [&](const Lock& lock) {
    if (handles_.at(lock.handle).path != own.path) return false;
    // Ranges exclude their end: a lock at 100 of length 10 covers 100 to 109, so a read at 110
    // passes and one at 109 collides.
    if (offset >= std::int64_t{lock.offset} + lock.length ||
        std::int64_t{lock.offset} >= offset + length)
      return false;
    // A handle may read and write under its own lock but may not lock any part of that region
    // again.
    if (lock.handle == handle) return use == platform::RegionUse::Lock;
    return !(lock.read_lock && read_use);
  });
}

bool FakeFileService::ParentExists(const std::string& path) const {
  std::size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return true;  // the current directory
  std::string parent = path.substr(0, slash);
  if (parent.empty() || parent.back() == ':') return true;  // a drive's root
  if (auto entry = files_.find(parent); entry != files_.end())
    return (entry->second.attributes & dos::kDirectory) != 0;
  // A directory is there when something is in it.
  auto next = files_.lower_bound(parent + '\\');
  // The map is sorted, so the first key not below the prefix settles it: for "C:\BBS\X.DAT" the
  // prefix is "C:\BBS\", and if that key does not start with it, no key does.
  return next != files_.end() && next->first.starts_with(parent + '\\');
}

std::uint16_t FakeFileService::Missing(const std::string& path) const {
  return ParentExists(path) ? dos::kFileNotFound : dos::kPathNotFound;
}

bool FakeFileService::LockedByAnyone(const std::string& path) const {
  return std::any_of(locks_.begin(), locks_.end(),
                     [&](const Lock& lock) { return handles_.at(lock.handle).path == path; });
}

std::uint16_t FakeFileService::NewHandle() const {
  std::uint16_t handle = kFirstHandle;
  while (handles_.count(handle)) ++handle;
  return handle;
}

std::int64_t FakeFileService::SizeSeenBy(const Handle& handle) const {
  auto real = static_cast<std::int64_t>(FileOf(handle).bytes.size());
  // The believed size can hide bytes but not invent them: believing 100, a handle sees 100 of a
  // 150-byte file and 60 of a 60-byte one. This keeps Read inside the vector after another handle
  // shortened the file.
  return handle.known_size ? std::min(*handle.known_size, real) : real;
}

std::uint16_t FakeFileService::FindFirst(std::string_view path, std::uint8_t attribute_mask,
                                         platform::FoundFile& found) {
  FileCall call{FileOp::FindFirst, std::string(path)};
  call.detail = attribute_mask;
  if (Faulted(call)) return Log(call);
  // An exact lookup, letter case included; wildcards are not expanded.
  auto file = files_.find(call.path);
  constexpr std::uint8_t kSpecial = dos::kHidden | dos::kSystem | dos::kDirectory;
  if (file == files_.end()) return Refuse(call, Missing(call.path));
  // Hidden, system and directory entries are found only if the mask names every such bit they
  // carry. Other attributes, such as read-only, do not hide a file.
  if (file->second.attributes & kSpecial & ~attribute_mask) return Refuse(call, dos::kFileNotFound);
  found.attributes = file->second.attributes;
  found.size = static_cast<std::uint32_t>(file->second.bytes.size());
  return Log(call);
}

std::uint16_t FakeFileService::Open(std::string_view path, std::uint8_t mode,
                                    std::uint16_t& handle) {
  FileCall call{FileOp::Open, std::string(path)};
  call.detail = mode;
  // Faults come before the path is looked up, so one can answer for a file that does not exist.
  if (Faulted(call)) return Log(call);
  if ((mode & dos::kAccessMask) > 2) return Refuse(call, 12);  // no such access code
  auto file = files_.find(call.path);
  if (file == files_.end()) return Refuse(call, Missing(call.path));
  if ((file->second.attributes & dos::kDirectory) ||
      ((file->second.attributes & dos::kReadOnly) && (mode & dos::kAccessMask) != 0)) {
    return Refuse(call, dos::kAccessDenied);
  }
  handle = NewHandle();
  Handle opened{call.path, mode};
  opened.file = &file->second;
  // Used once and only by an open that gets this far; a refused open leaves it waiting for the
  // next.
  if (auto stale = stale_sizes_.find(call.path); stale != stale_sizes_.end()) {
    opened.known_size = stale->second;
    stale_sizes_.erase(stale);
  }
  handles_[handle] = opened;
  call.handle = handle;
  return Log(call);
}

// `mode` is changed for the caller too, who can tell from it that only reading was granted. A
// write-only open is not softened, and Open refuses it.
std::uint16_t FakeFileService::OpenAsAllowed(std::string_view path, std::uint8_t& mode,
                                             std::uint16_t& handle) {
  auto file = files_.find(std::string(path));
  if (file != files_.end() && (file->second.attributes & dos::kReadOnly) &&
      (mode & dos::kAccessMask) == dos::kReadWriteAccess)
    mode &= ~dos::kAccessMask;
  return Open(path, mode, handle);
}

std::uint16_t FakeFileService::Create(std::string_view path, std::uint16_t& handle) {
  FileCall call{FileOp::Create, std::string(path)};
  if (Faulted(call)) return Log(call);
  if (!ParentExists(call.path)) return Refuse(call, dos::kPathNotFound);
  // Neither a directory nor a file of which a region is held is emptied.
  auto file = files_.find(call.path);
  if ((file != files_.end() && (file->second.attributes & dos::kDirectory)) ||
      LockedByAnyone(call.path)) {
    return Refuse(call, dos::kAccessDenied);
  }
  Handle created{call.path, dos::kSharedReadWrite};
  // An existing file is emptied in place, so other handles on it stay valid, keep their positions
  // and find it empty. Its attributes go back to the default.
  created.file = &(files_[call.path] = File{});
  handle = NewHandle();
  handles_[handle] = created;
  call.handle = handle;
  return Log(call);
}

FakeFileService::Handle* FakeFileService::Find(FileCall& call) {
  auto found = handles_.find(call.handle);
  if (found == handles_.end()) {
    call.result = dos::kInvalidHandle;
    return nullptr;
  }
  call.path = found->second.path;
  return &found->second;
}

std::uint16_t FakeFileService::Close(std::uint16_t handle) {
  FileCall call{FileOp::Close};
  call.handle = handle;
  Handle* open = Find(call);
  if (!open) return Log(call);
  // Called for the result code alone; the close goes ahead either way.
  Faulted(call);
  // The handle goes whatever the result, and its locks with it.
  std::erase_if(locks_, [&](const Lock& lock) { return lock.handle == handle; });
  // The locks have to go first: the lock checks look up each lock's handle with at(), which would
  // throw for a number no longer here.
  handles_.erase(handle);
  return Log(call);
}

std::uint16_t FakeFileService::Seek(std::uint16_t handle, std::int32_t position) {
  FileCall call{FileOp::Seek};
  call.handle = handle;
  call.offset = position;
  Handle* open = Find(call);
  if (!open) return Log(call);
  if (Faulted(call)) return Log(call);
  // Any position is accepted, negative or past the end. The later call deals with it: Read moves
  // nothing, while Write and Truncate refuse a negative one.
  open->position = position;
  return Log(call);
}

std::uint16_t FakeFileService::Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                                    std::uint32_t& transferred) {
  transferred = 0;
  FileCall call{FileOp::Read};
  std::optional<std::uint32_t> limit;
  Handle* found = StartTransfer(call, handle, count, limit);
  if (!found) return Log(call);
  Handle& open = *found;
  // Opened for writing only.
  if ((open.mode & dos::kAccessMask) == 1) return Refuse(call, dos::kAccessDenied);
  // Checks the whole range asked for, even where the end of the file or a short-transfer fault
  // would cut it down.
  if (LockInTheWay(handle, open.position, count, platform::RegionUse::Read))
    return Refuse(call, dos::kLockViolation);
  // At position 90 of a 100-byte file, a read of 20 moves 10 and still succeeds; the caller learns
  // of the end from `transferred`.
  std::int64_t available = std::max<std::int64_t>(0, SizeSeenBy(open) - open.position);
  // Subtracting a negative position would add to the size: -5 in a 100-byte file would offer 105
  // bytes.
  if (open.position < 0) available = 0;
  auto moved = static_cast<std::uint32_t>(std::min<std::int64_t>(count, available));
  if (limit) moved = std::min(moved, *limit);
  if (moved) std::memcpy(buffer, FileOf(open).bytes.data() + open.position, moved);
  open.position += moved;
  transferred = call.transferred = moved;
  return Log(call);
}

std::uint16_t FakeFileService::Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                                     std::uint32_t& transferred) {
  transferred = 0;
  FileCall call{FileOp::Write};
  std::optional<std::uint32_t> limit;
  Handle* found = StartTransfer(call, handle, count, limit);
  if (!found) return Log(call);
  Handle& open = *found;
  std::uint32_t moved = limit ? std::min(count, *limit) : count;
  if ((open.mode & dos::kAccessMask) == 0) return Refuse(call, dos::kAccessDenied);
  if (open.position < 0) return Refuse(call, kSeekBeforeStartWrite);
  if (LockInTheWay(handle, open.position, count, platform::RegionUse::Write))
    return Refuse(call, dos::kLockViolation);
  std::vector<std::uint8_t>& bytes = FileOf(open).bytes;
  // A full disk is reported as success with 0 bytes transferred, not as an error code. It is all
  // or nothing: with room for 100, writing 20 at 90 moves none.
  if (static_cast<std::uint64_t>(open.position) + moved > max_file_size) moved = 0;
  // Only what is written grows the file: a refused or empty write leaves it as it was.
  if (moved) {
    const auto position = static_cast<std::size_t>(open.position);
    const auto* from = static_cast<const std::uint8_t*>(buffer);
    // Past the end: zeros up to the position, then the bytes written are appended.
    if (bytes.size() < position) bytes.resize(position, 0);
    // The part that overwrites existing bytes; the rest is appended. Writing 5 at position 8 of a
    // 10-byte file replaces 2 and appends 3, giving 13.
    const std::size_t over = std::min<std::size_t>(moved, bytes.size() - position);
    if (over) std::memcpy(bytes.data() + position, from, over);
    bytes.insert(bytes.end(), from + over, from + moved);
  }
  open.position += moved;
  // Raised only to where this write ended: a handle believing 100 that writes up to 120 of a
  // 200-byte file then believes 120.
  if (open.known_size && *open.known_size < open.position) open.known_size = open.position;
  transferred = call.transferred = moved;
  return Log(call);
}

std::uint16_t FakeFileService::Size(std::uint16_t handle, std::int32_t& size) {
  FileCall call{FileOp::Size};
  call.handle = handle;
  Handle* open = Find(call);
  if (!open) return Log(call);
  if (Faulted(call)) return Log(call);
  size = static_cast<std::int32_t>(SizeSeenBy(*open));
  // Lets the log show the size that was returned.
  call.offset = size;
  return Log(call);
}

std::uint16_t FakeFileService::Truncate(std::uint16_t handle) {
  FileCall call{FileOp::Truncate};
  call.handle = handle;
  Handle* open = Find(call);
  if (!open) return Log(call);
  if (Faulted(call)) return Log(call);
  if (open->position < 0) return Refuse(call, kSeekBeforeStartWrite);
  if ((open->mode & dos::kAccessMask) == 0) return Refuse(call, dos::kAccessDenied);
  // Cutting beyond the end lengthens the file, within the same bound as a write.
  if (static_cast<std::uint64_t>(open->position) > max_file_size)
    return Refuse(call, dos::kWriteFault);
  FileOf(*open).bytes.resize(static_cast<std::size_t>(open->position));
  // Having set the length itself, the handle now sees the real size.
  open->known_size.reset();
  return Log(call);
}

std::uint16_t FakeFileService::LockRegionOnce(std::uint8_t subfunction, std::uint16_t handle,
                                              std::uint32_t offset, std::uint32_t length) {
  FileCall call{FileOp::Lock};
  call.handle = handle;
  call.offset = offset;
  call.count = length;
  call.detail = subfunction;
  Handle* open = Find(call);
  if (!open) return Log(call);
  // Comes before the faults, so none is used up while locking is unsupported.
  if (!lock_support) return Refuse(call, dos::kInvalidFunction);
  if (Faulted(call)) return Log(call);
  if (subfunction != dos::kLock && subfunction != dos::kUnlock)
    return Refuse(call, dos::kInvalidFunction);
  if (subfunction == dos::kLock) {
    // Nothing is recorded, so a later unlock of the same empty region finds no lock and is
    // refused.
    if (length == 0) return Log(call);  // covers nothing
    if (LockInTheWay(handle, offset, length, platform::RegionUse::Lock)) {
      return Refuse(call, dos::kLockViolation);
    }
    locks_.push_back(
        Lock{handle, offset, length, (open->mode & dos::kAccessMask) == dos::kReadAccess});
    return Log(call);
  }
  // An unlock must repeat the handle, offset and length of the lock exactly: after locking 10
  // bytes at 100, unlocking 5 at 100 is refused.
  auto held = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& lock) {
    return lock.handle == handle && lock.offset == offset && lock.length == length;
  });
  if (held == locks_.end()) return Refuse(call, dos::kLockViolation);
  locks_.erase(held);
  return Log(call);
}

bool FakeFileService::RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                                 platform::RegionUse use) {
  ++region_probes;
  auto open = handles_.find(handle);
  if (open == handles_.end() || length == 0) return false;
  const std::string& path = open->second.path;
  const FileOp op = use == platform::RegionUse::Read    ? FileOp::Read
                    : use == platform::RegionUse::Write ? FileOp::Write
                                                        : FileOp::Lock;
  // Reads the faults without counting them down, so polling does not change which later call
  // fails. A fault still skipping calls already counts as busy.
  for (const FileFault& fault : faults_)
    if (fault.op == op && fault.times != 0 && fault.code == dos::kLockViolation &&
        (fault.path.empty() || fault.path == path))
      return true;
  return LockInTheWay(handle, offset, length, use);
}

}  // namespace testing_support
