// The file service of one reading: the host's, except that the viewer's settings file, which
// its start-up reads again from the top for every key it looks up, is taken from the host once
// and then answered from the bytes read. The reading sees the file as it was at its first
// whole read; a change after that is the next reading's, as a change made just after the
// start-up would be. Made anew for each reading, it keeps nothing from the one before.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.h"

namespace web {

class ReadingFiles : public platform::FileService {
 public:
  // `host`: the service every other call goes to. `kept`: the path whose bytes are kept, as
  // the program names it.
  ReadingFiles(platform::FileService& host, std::string kept);

  // The first bytes of the kept file as its first read from the top got them (at most
  // `count`), or none when it was never read.
  std::optional<std::string_view> KeptStart(std::size_t count) const;

  std::uint16_t FindFirst(std::string_view path, std::uint8_t attribute_mask,
                          platform::FoundFile& found) override;
  std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) override;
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
  // A handle on the kept bytes has no region of a host file to lock: it answers as a file
  // without sharing support. The viewer never locks its settings file.
  std::uint16_t LockRegionOnce(std::uint8_t subfunction, std::uint16_t handle, std::uint32_t offset,
                               std::uint32_t length) override;
  bool RegionBusy(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                  platform::RegionUse use) override;

  // Handles on the kept bytes are numbered from here, far above the host's.
  static constexpr std::uint16_t kFirstKeptHandle = 0xF000;

 private:
  bool IsKept(std::string_view path) const { return !given_up_ && path == kept_path_; }
  bool IsKeptHandle(std::uint16_t handle) const { return handle >= kFirstKeptHandle; }
  // The file opened otherwise than for reading: from now on every call on it is the host's
  // (handles already open on the kept bytes read on from them).
  void GiveUp();

  platform::FileService& host_;
  std::string kept_path_;
  bool given_up_ = false;
  // The bytes of the kept file, whole: from a host handle's reads from the top to the end.
  std::optional<std::vector<std::uint8_t>> kept_;
  // The host's last answer to a search for it, and the attribute mask it was asked with.
  std::optional<std::pair<std::uint8_t, platform::FoundFile>> found_;
  std::optional<std::vector<std::uint8_t>> first_read_;
  // The host handle whose reads are being gathered, and what they have gathered.
  std::optional<std::uint16_t> gathering_;
  std::vector<std::uint8_t> gathered_;
  // By handle on the kept bytes: its position (negative after a seek before the start).
  std::map<std::uint16_t, std::int64_t> positions_;
};

}  // namespace web
