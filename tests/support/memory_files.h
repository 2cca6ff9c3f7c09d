// A file service over files held in memory, for tests: files by path (the path strings as the
// program gives them), handles with positions, region locks that conflict as DOS's do (a read,
// write or lock overlapping another handle's or another process's lock gives 33), and a journal
// of every operation so that a test can check the order of locks, transfers and unlocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.h"

namespace testing_support {

class MemoryFiles : public platform::FileService {
 public:
  using Bytes = std::vector<std::uint8_t>;

  struct Operation {
    enum Kind { kOpen, kCreate, kClose, kSeek, kRead, kWrite, kSize, kTruncate, kLock, kUnlock };
    Kind kind;
    std::string path;
    std::uint16_t handle = 0;
    std::int64_t offset = 0;  // position of a transfer, start of a lock
    std::uint32_t length = 0;
    std::uint16_t result = 0;
  };

  void SetFile(const std::string& path, Bytes bytes) { files_[path] = std::move(bytes); }
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  // The file's bytes; empty when there is no such file.
  const Bytes& File(const std::string& path) const;
  void RemoveFile(const std::string& path) { files_.erase(path); }

  // A lock that another process holds until released.
  void LockByOtherProcess(const std::string& path, std::uint32_t offset, std::uint32_t length);
  void ReleaseOtherProcessLocks();

  const std::vector<Operation>& journal() const { return journal_; }
  void ClearJournal() { journal_.clear(); }
  int OpenHandles() const { return static_cast<int>(handles_.size()); }
  int HeldLocks() const;  // by this process's handles

  std::uint16_t FindFirst(std::string_view path, std::uint8_t attribute_mask,
                          platform::FoundFile& found) override;
  std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) override;
  std::uint16_t Create(std::string_view path, std::uint16_t& handle) override;
  std::uint16_t Close(std::uint16_t handle) override;
  std::uint16_t Seek(std::uint16_t handle, std::int32_t position) override;
  std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                     std::uint32_t& transferred) override;
  std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                      std::uint32_t& transferred) override;
  std::uint16_t Size(std::uint16_t handle, std::int32_t& size) override;
  std::uint16_t Truncate(std::uint16_t handle) override;
  std::uint16_t LockRegion(std::uint8_t subfunction, std::uint16_t handle, std::uint32_t offset,
                           std::uint32_t length) override;

 private:
  struct Handle {
    std::string path;
    std::int64_t position = 0;
  };
  struct Lock {
    std::string path;
    std::uint16_t owner;  // 0: another process
    std::uint64_t offset, length;
  };
  // Does [offset, offset + length) overlap a lock on `path` that `owner` does not hold?
  bool LockedByOther(const std::string& path, std::uint16_t owner, std::uint64_t offset,
                     std::uint64_t length) const;
  std::uint16_t Note(Operation operation);

  std::map<std::string, Bytes> files_;
  std::map<std::uint16_t, Handle> handles_;
  std::vector<Lock> locks_;
  std::vector<Operation> journal_;
  std::uint16_t next_handle_ = 5;
};

}  // namespace testing_support
