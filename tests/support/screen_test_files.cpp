/*
 * Offers real files in a uniquely named directory, and a map-backed file service that answers with
 * DOS result codes. In the service, Open and Create tie a handle to a path and a position, and the
 * later calls look that handle up and work on the bytes stored under its path, so two handles on
 * one path see each other's changes at once. Changes to the bytes are made before Note logs them
 * and runs the hook, which therefore sees the new contents.
 */
#include "tests/support/screen_test_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testing_support {

namespace dos = platform::dos;
namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("orvane-screens-" + std::to_string(random()));
    // A false result means the name already exists, so another random number is tried; other
    // failures throw from here.
    if (fs::create_directory(candidate)) {
      root_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ScratchDirectory::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + Path(name));
}

std::string ScratchDirectory::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ScratchDirectory::MakeDirectory(const std::string& name) const {
  fs::create_directories(Path(name));
}

bool MemoryFiles::LogHas(const std::string& prefix) const {
  // With a start of 0, rfind can match at the front alone, so "open P" finds "open P mode 66" but
  // not a line that holds it further on.
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

void MemoryFiles::Note(const std::string& line) {
  // Logged before the hook runs, so a hook that looks at the log finds its own line last.
  log.push_back(line);
  if (after_operation) after_operation(line);
}

std::uint16_t MemoryFiles::FindFirst(std::string_view path, std::uint8_t attribute_mask,
                                     platform::FoundFile& found) {
  std::string name(path);
  Note("find " + name);
  if (directories.count(name)) {
    // A directory the mask does not ask for gives "no more files", while an unknown path gives
    // "file not found"; callers can tell the two apart.
    if (!(attribute_mask & dos::kDirectory)) return dos::kNoMoreFiles;
    found = {dos::kDirectory, 0};
    return 0;
  }
  auto file = files.find(name);
  if (file == files.end()) return dos::kFileNotFound;
  if (hidden.count(name) && !(attribute_mask & dos::kHidden)) return dos::kNoMoreFiles;
  found = {static_cast<std::uint8_t>(hidden.count(name) ? dos::kHidden : dos::kArchive),
           static_cast<std::uint32_t>(file->second.size())};
  return 0;
}

std::uint16_t MemoryFiles::Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) {
  std::string name(path);
  // Noted before the checks, so a refused open is in the log too; a refused create is not.
  Note("open " + name + " mode " + std::to_string(mode));
  if (open_errors.count(name)) return open_errors[name];
  if (directories.count(name)) return dos::kAccessDenied;
  if (!files.count(name)) return dos::kFileNotFound;
  handle = next_handle_++;
  handles_[handle] = {name, 0};
  return 0;
}

std::uint16_t MemoryFiles::Create(std::string_view path, std::uint16_t& handle) {
  std::string name(path);
  if (directories.count(name)) return dos::kAccessDenied;
  files[name].clear();
  handle = next_handle_++;
  handles_[handle] = {name, 0};
  Note("create " + name);
  return 0;
}

std::uint16_t MemoryFiles::Close(std::uint16_t handle) {
  auto open = handles_.find(handle);
  if (open == handles_.end()) return dos::kInvalidHandle;
  // Copied first, because erasing the entry destroys the path it holds.
  std::string name = open->second.path;
  handles_.erase(open);
  Note("close " + name);
  // An injected close error still gives up the handle, so OpenHandles has already gone down.
  return close_errors.count(name) ? close_errors[name] : 0;
}

std::uint16_t MemoryFiles::Seek(std::uint16_t handle, std::int32_t position) {
  auto open = handles_.find(handle);
  if (open == handles_.end()) return dos::kInvalidHandle;
  open->second.position = position;
  Note("seek " + open->second.path + " " + std::to_string(position));
  return 0;
}

std::uint16_t MemoryFiles::Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                                std::uint32_t& transferred) {
  transferred = 0;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return dos::kInvalidHandle;
  OpenFile& file = open->second;
  // An injected failure returns before Note: no log line, no hook, and a transferred count of 0.
  if (read_errors.count(file.path)) return read_errors[file.path];
  const std::string& data = files[file.path];
  // A position at or past the end is no error but a read of 0 bytes. With 1044 bytes stored, a
  // read of 100 at 1000 transfers 44.
  if (file.position >= 0 && file.position < static_cast<std::int64_t>(data.size())) {
    transferred = static_cast<std::uint32_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(data.size()) - file.position));
    std::memcpy(buffer, data.data() + file.position, transferred);
    file.position += transferred;
  }
  Note("read " + file.path + " " + std::to_string(transferred));
  return 0;
}

std::uint16_t MemoryFiles::Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                                 std::uint32_t& transferred) {
  transferred = 0;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return dos::kInvalidHandle;
  OpenFile& file = open->second;
  // Seek stores a negative position without complaint; it is refused here, before it can serve as
  // an offset.
  if (file.position < 0) return dos::kAccessDenied;
  std::string& data = files[file.path];
  // A short write still returns 0. With a limit of 10, a write of 1044 bytes transfers 10, and
  // just the count shows it.
  transferred = std::min(count, write_limit);
  auto end = static_cast<std::size_t>(file.position) + transferred;
  // Writing past the end fills the gap with zeros: 5 bytes at position 20 of a 10-byte file make
  // 25 bytes, with 10 to 19 zero.
  if (data.size() < end) data.resize(end, '\0');
  std::memcpy(data.data() + file.position, buffer, transferred);
  file.position += transferred;
  Note("write " + file.path + " " + std::to_string(transferred));
  return 0;
}

std::uint16_t MemoryFiles::Size(std::uint16_t handle, std::int32_t& size) {
  auto open = handles_.find(handle);
  if (open == handles_.end()) return dos::kInvalidHandle;
  size = static_cast<std::int32_t>(files[open->second.path].size());
  return 0;
}

std::uint16_t MemoryFiles::Truncate(std::uint16_t handle) {
  auto open = handles_.find(handle);
  if (open == handles_.end()) return dos::kInvalidHandle;
  OpenFile& file = open->second;
  if (truncate_errors.count(file.path)) return truncate_errors[file.path];
  // Cuts or extends the file to the handle's position; a negative one counts as 0.
  files[file.path].resize(static_cast<std::size_t>(std::max<std::int64_t>(0, file.position)), '\0');
  Note("truncate " + file.path + " " + std::to_string(file.position));
  return 0;
}

}  // namespace testing_support
