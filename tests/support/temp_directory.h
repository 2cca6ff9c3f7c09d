// A fresh directory tree under the system's temporary directory, removed with everything in
// it (whatever its permissions) when the test is done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempTree {
 public:
  // A fresh directory under TMPDIR (or /tmp); `under` overrides the parent.
  explicit TempTree(std::string under = "");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  const std::filesystem::path& path() const { return path_; }
  // The host path of a relative path inside the tree.
  std::string operator/(std::string_view relative) const {
    return root_ + "/" + std::string(relative);
  }
  // Writes a file (and its missing parent directories).
  void Write(std::string_view relative, std::string_view bytes, int mode = 0644) const;
  void MakeDirectory(std::string_view relative, int mode = 0755) const;
  void Symlink(std::string_view target, std::string_view relative) const;
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

 private:
  std::string root_;
  std::filesystem::path path_;
};

// Makes `directory` the current one for the life of a test and goes back to the old one after.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::filesystem::path& directory)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace testing_support
