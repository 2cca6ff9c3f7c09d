// DOS file services over in-memory files, for tests of the BBS library: files by path, handles
// with their own positions, region locks that conflict between handles (a lock through a
// handle open for reading only is a read lock, as on the host), a handle that still believes
// an old file size (as a DOS handle does after another handle lengthened the file), faults
// injected per operation and per call, and a log of every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_files.h"

namespace testing_support {

enum class FileOp { FindFirst, Open, Create, Close, Seek, Read, Write, Size, Truncate, Lock };

struct FileCall {
  FileOp op = FileOp::FindFirst;
  std::string path{};        // the path given, or the path the handle was opened on
  std::uint16_t handle = 0;  // 0 for FindFirst and a failed Open or Create
  std::int64_t offset = 0;   // Seek: the position; Read, Write: where; Lock: the region
  std::uint32_t count = 0;   // Read, Write: bytes asked; Lock: the region's length
  std::uint8_t detail = 0;   // Open: the mode; Lock: the subfunction; FindFirst: the mask
  std::uint16_t result = 0;
  std::uint32_t transferred = 0;
};

// Makes calls of one operation fail: after `skip` calls that pass, the next `times` calls
// (-1: all of them) return `code`, or, with `transfer` set, succeed but move only that many
// bytes. An empty path matches every file.
struct FileFault {
  FileOp op = FileOp::FindFirst;
  std::uint16_t code = 0;
  int times = 1;
  int skip = 0;
  std::string path{};
  std::optional<std::uint32_t> transfer{};
};

class FakeFileService : public platform::FileService {
 public:
  static constexpr std::uint16_t kSeekBeforeStartWrite = platform::dos::kSeekError;
  // Handles are numbered from 5 up, the lowest free one first, as DOS numbers them.
  static constexpr std::uint16_t kFirstHandle = 5;

  // A file, or with kDirectory in `attributes` a directory. A directory also exists when a
  // file is in it; a path whose directory does not exist gives 3, not 2.
  void AddFile(const std::string& path, std::vector<std::uint8_t> bytes,
               std::uint8_t attributes = platform::dos::kArchive);
  void AddDirectory(const std::string& path) {
    AddFile(path, std::vector<std::uint8_t>{}, platform::dos::kDirectory);
  }
  void AddFile(const std::string& path, std::size_t size, std::uint8_t fill = 0) {
    AddFile(path, std::vector<std::uint8_t>(size, fill));
  }
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  std::vector<std::uint8_t>& Bytes(const std::string& path) { return files_.at(path).bytes; }
  // Handles open on the file see it gone: a transfer through one of them throws.
  void Remove(const std::string& path);

  // The next handle opened on path believes the file is `size` bytes long until a write through
  // it goes further.
  void StaleSizeOnNextOpen(const std::string& path, std::int32_t size) {
    stale_sizes_[path] = size;
  }
  void Inject(FileFault fault) { faults_.push_back(std::move(fault)); }
  // Without file-sharing support every lock call gives 1.
  bool lock_support = true;
  // The disk's room for one file: a write that would go past it moves nothing (a full disk).
  std::size_t max_file_size = 64u << 20;
  // Called after every call has been logged.
  std::function<void(const FileCall&)> on_call;
  // False: calls are not kept for calls() (a fuzz run makes thousands and looks at none).
  bool keep_calls = true;

  const std::vector<FileCall>& calls() const { return calls_; }
  std::vector<FileCall> CallsOf(FileOp op) const;
  void ClearCalls() { calls_.clear(); }
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }
  bool HandleOpen(std::uint16_t handle) const { return handles_.count(handle) != 0; }

  std::uint16_t FindFirst(std::string_view path, std::uint8_t attribute_mask,
                          platform::FoundFile& found) override;
  std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) override;
  // A file with the read-only attribute stands for one the account may only read: a read/write
  // open of it is made for reading only.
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
  // Busy while another handle holds an overlapping lock, or while an injected 33 of the
  // operation is still to come (the fault stands for a node that holds the region). Not
  // logged as a call; counted.
  bool RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                  platform::RegionUse use) override;
  int region_probes = 0;

 private:
  struct File {
    std::vector<std::uint8_t> bytes;
    std::uint8_t attributes = platform::dos::kArchive;
  };
  struct Handle {
    std::string path{};
    std::uint8_t mode = 0;
    std::int64_t position = 0;
    std::optional<std::int64_t> known_size{};
    // The file, found once at the open (a map's entries stay where they are); none once the
    // file is removed.
    File* file = nullptr;
  };
  struct Lock {
    std::uint16_t handle;
    std::uint32_t offset, length;
    bool read_lock;  // taken through a handle open for reading only
  };

  // The open handle a call names, with the call's path filled in; none (and the call's result
  // set to an invalid handle) when the handle is not open.
  Handle* Find(FileCall& call);
  FileFault* MatchFault(FileOp op, const std::string& path);
  std::uint16_t Log(const FileCall& call);
  // Logs the call with `code` as its result.
  std::uint16_t Refuse(FileCall& call, std::uint16_t code);
  // Whether an injected fault answers the call; its code becomes the call's result.
  bool Faulted(FileCall& call);
  // Find for a read or write of `count` bytes, with its position and any injected fault: null
  // (the result set) when the call ends there; `limit` is what a short-transfer fault lets by.
  Handle* StartTransfer(FileCall& call, std::uint16_t handle, std::uint32_t count,
                        std::optional<std::uint32_t>& limit);
  // Whether a lock on `path`, other than those of handle `except`, covers part of the range.
  // Whether a lock covers part of the range and stands in the way of its `use` through
  // `handle`: another handle's lock, unless it is a read lock and the use is a read or another
  // read lock; the handle's own lock only of its further locks.
  bool LockInTheWay(std::uint16_t handle, std::int64_t offset, std::int64_t length,
                    platform::RegionUse use) const;
  bool LockedByAnyone(const std::string& path) const;
  bool ParentExists(const std::string& path) const;
  // The code for a path that names nothing: 2, or 3 when its directory is missing too.
  std::uint16_t Missing(const std::string& path) const;
  std::uint16_t NewHandle() const;
  std::int64_t SizeSeenBy(const Handle& handle) const;
  // The file a handle is open on; std::out_of_range once it is removed.
  static File& FileOf(const Handle& handle);

  std::map<std::string, File> files_;
  std::map<std::uint16_t, Handle> handles_;
  std::vector<Lock> locks_;
  std::map<std::string, std::int32_t> stale_sizes_;
  std::vector<FileFault> faults_;
  std::vector<FileCall> calls_;
};

}  // namespace testing_support
