/*
 * Calls pass through to the host service unless they concern one path. The first read-only open of
 * that path gets a host handle, and the reads on it are copied aside as they pass. When a read
 * comes back short, the copy is complete, and later read-only opens get handles numbered from
 * 0xF000 that are served from memory. Each call that takes a handle therefore tells the two kinds
 * apart by number. An open for writing, a create or too large a file ends this for good.
 */
#include "web/reading_files.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace web {

namespace dos = platform::dos;

namespace {
// A settings file is some hundreds of bytes; one past this (or one that never ends) is read
// from the host each time, as it comes.
constexpr std::size_t kLargestKept = 1 << 20;
}  // namespace

ReadingFiles::ReadingFiles(platform::FileService& host, std::string kept)
    : host_(host), kept_path_(std::move(kept)) {}

// The view points into bytes that are set once and not changed after, so it holds as long as this
// object does. A first read that got nothing gives an empty view, not none.
std::optional<std::string_view> ReadingFiles::KeptStart(std::size_t count) const {
  if (!first_read_) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(first_read_->data()),
                          std::min(count, first_read_->size()));
}

// The kept bytes and their positions stay, since handles from 0xF000 up may still be open on them.
void ReadingFiles::GiveUp() {
  given_up_ = true;
  gathering_.reset();
}

std::uint16_t ReadingFiles::FindFirst(std::string_view path, std::uint8_t attribute_mask,
                                      platform::FoundFile& found) {
  // Answered from memory only once the bytes are whole and under the same mask. A search with
  // another mask goes to the host, and its answer replaces the recorded one.
  if (IsKept(path) && kept_ && found_ && found_->first == attribute_mask) {
    found = found_->second;
    return dos::kOk;
  }
  std::uint16_t code = host_.FindFirst(path, attribute_mask, found);
  if (IsKept(path)) {
    if (code == dos::kOk)
      found_.emplace(attribute_mask, found);
    else
      found_.reset();
  }
  return code;
}

std::uint16_t ReadingFiles::Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) {
  if (!IsKept(path)) return host_.Open(path, mode, handle);
  if ((mode & dos::kAccessMask) != dos::kReadAccess) {
    GiveUp();
    return host_.Open(path, mode, handle);
  }
  if (kept_) {
    // The lowest free number is taken: with 0xF000 closed and 0xF001 still open, the next open
    // gets 0xF000 again.
    std::uint16_t free = kFirstKeptHandle;
    while (positions_.count(free)) ++free;
    positions_[free] = 0;
    handle = free;
    return dos::kOk;
  }
  std::uint16_t code = host_.Open(path, mode, handle);
  // One handle gathers at a time; a second open before the end is reached is a plain host handle,
  // so the two handles' reads don't mix.
  if (code == dos::kOk && !gathering_) {
    gathering_ = handle;
    gathered_.clear();
  }
  return code;
}

std::uint16_t ReadingFiles::OpenAsAllowed(std::string_view path, std::uint8_t& mode,
                                          std::uint16_t& handle) {
  if (IsKept(path) && (mode & dos::kAccessMask) == dos::kReadAccess)
    return Open(path, mode, handle);
  if (IsKept(path)) GiveUp();
  return host_.OpenAsAllowed(path, mode, handle);
}

std::uint16_t ReadingFiles::Create(std::string_view path, std::uint16_t& handle) {
  if (IsKept(path)) GiveUp();
  return host_.Create(path, handle);
}

std::uint16_t ReadingFiles::Close(std::uint16_t handle) {
  if (IsKeptHandle(handle)) return positions_.erase(handle) ? dos::kOk : dos::kInvalidHandle;
  // A close before the end drops the part gathered. The host may give the number out again, and
  // another file's reads would otherwise be added to it.
  if (gathering_ == handle) gathering_.reset();
  return host_.Close(handle);
}

std::uint16_t ReadingFiles::Seek(std::uint16_t handle, std::int32_t position) {
  if (IsKeptHandle(handle)) {
    auto at = positions_.find(handle);
    if (at == positions_.end()) return dos::kInvalidHandle;
    // Any position is accepted here, even negative or past the end; a read from there gets no
    // bytes and no error.
    at->second = position;
    return dos::kOk;
  }
  // Bytes gathered are those read from the top in order, or none.
  if (gathering_ == handle &&
      static_cast<std::int64_t>(position) != static_cast<std::int64_t>(gathered_.size()))
    gathering_.reset();
  return host_.Seek(handle, position);
}

std::uint16_t ReadingFiles::Read(std::uint16_t handle, void* buffer, std::uint32_t count,
                                 std::uint32_t& transferred) {
  if (IsKeptHandle(handle)) {
    auto at = positions_.find(handle);
    transferred = 0;
    if (at == positions_.end()) return dos::kInvalidHandle;
    const std::int64_t size = static_cast<std::int64_t>(kept_->size());
    if (at->second < 0 || at->second >= size) return dos::kOk;
    // With 300 bytes kept and the position at 256, a read of 128 gets 44, and the next gets 0.
    transferred = static_cast<std::uint32_t>(std::min<std::int64_t>(count, size - at->second));
    std::memcpy(buffer, kept_->data() + at->second, transferred);
    at->second += transferred;
    return dos::kOk;
  }
  std::uint16_t code = host_.Read(handle, buffer, count, transferred);
  if (gathering_ != handle) return code;
  if (code != dos::kOk) {
    gathering_.reset();
    return code;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // Kept apart from the gathered bytes, so it outlives a gathering that is dropped later.
  if (gathered_.empty() && !first_read_) first_read_.emplace(bytes, bytes + transferred);
  if (gathered_.size() + transferred > kLargestKept) {
    GiveUp();
    return code;
  }
  gathered_.insert(gathered_.end(), bytes, bytes + transferred);
  // Fewer bytes than asked, with no error: the end of the file.
  if (transferred < count) {
    // A file of 256 bytes read by 128 is complete only at the third read, which gets 0. The handle
    // that gathered stays the host's; only later opens use the kept bytes.
    kept_ = std::move(gathered_);
    gathering_.reset();
  }
  return code;
}

std::uint16_t ReadingFiles::Write(std::uint16_t handle, const void* buffer, std::uint32_t count,
                                  std::uint32_t& transferred) {
  if (IsKeptHandle(handle)) {
    transferred = 0;
    return positions_.count(handle) ? dos::kAccessDenied : dos::kInvalidHandle;
  }
  if (gathering_ == handle) gathering_.reset();
  return host_.Write(handle, buffer, count, transferred);
}

std::uint16_t ReadingFiles::Size(std::uint16_t handle, std::int32_t& size) {
  if (IsKeptHandle(handle)) {
    if (!positions_.count(handle)) return dos::kInvalidHandle;
    // The cast can't overflow, as no more than 1 << 20 bytes are kept.
    size = static_cast<std::int32_t>(kept_->size());
    return dos::kOk;
  }
  return host_.Size(handle, size);
}

std::uint16_t ReadingFiles::Truncate(std::uint16_t handle) {
  if (IsKeptHandle(handle))
    return positions_.count(handle) ? dos::kAccessDenied : dos::kInvalidHandle;
  return host_.Truncate(handle);
}

std::uint16_t ReadingFiles::LockRegionOnce(std::uint8_t subfunction, std::uint16_t handle,
                                           std::uint32_t offset, std::uint32_t length) {
  if (IsKeptHandle(handle))
    return positions_.count(handle) ? dos::kInvalidFunction : dos::kInvalidHandle;
  return host_.LockRegionOnce(subfunction, handle, offset, length);
}

bool ReadingFiles::RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                              platform::RegionUse use) {
  if (IsKeptHandle(handle)) return false;
  return host_.RegionBusy(handle, offset, length, use);
}

}  // namespace web
