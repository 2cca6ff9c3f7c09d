// Files for the screen tests: a scratch directory of real files, removed at the end; and an
// in-memory file service for faults that real files cannot be made to show.
//
// The in-memory service: files and directories by path, a log of the
// operations, faults on demand, and a hook that runs after every operation so that a test can
// look at the files as a BBS node would see them at that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_files.h"

namespace testing_support {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The host path of a name inside the directory.
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  void MakeDirectory(const std::string& name) const;

 private:
  std::string root_;
};

class MemoryFiles : public platform::FileService {
 public:
  std::map<std::string, std::string> files;  // path -> contents
  std::set<std::string> directories;
  std::set<std::string> hidden;  // found only when the search mask asks for hidden files
  // Faults: a write transfers at most this many bytes; an operation on a path fails with a code.
  std::uint32_t write_limit = UINT32_MAX;
  std::map<std::string, std::uint16_t> open_errors, read_errors, truncate_errors, close_errors;
  // Runs after every operation that touches a path, with its log line.
  std::function<void(const std::string& line)> after_operation;
  // "find P", "open P mode 66", "create P", "seek P 0", "read P 1044", "write P 1044",
  // "truncate P 1044", "close P".
  std::vector<std::string> log;

  int OpenHandles() const { return static_cast<int>(handles_.size()); }
  bool LogHas(const std::string& prefix) const;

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
  std::uint16_t LockRegion(std::uint8_t, std::uint16_t, std::uint32_t, std::uint32_t) override {
    return 0;
  }

 private:
  struct OpenFile {
    std::string path;
    std::int64_t position = 0;
  };
  void Note(const std::string& line);
  std::map<std::uint16_t, OpenFile> handles_;
  std::uint16_t next_handle_ = 5;
};

}  // namespace testing_support
