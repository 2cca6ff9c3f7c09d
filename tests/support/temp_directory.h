// A fresh directory under the system's temporary directory, removed with everything in it when
// the test is done.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace testing_support {

class TempDirectory {
 public:
  TempDirectory() {
    std::random_device device;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("orvane-test-" + std::to_string(device()) + std::to_string(device() % 10000));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
