// The record decoders on arbitrary bytes (configuration fields, shared file header, user record
// names, node record), and the user file read through the library with the bytes as USER.SL2:
// whatever its header says, no read past a buffer, no division by zero, no memory left taken.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bbslib/bbs_config.h"
#include "bbslib/record_cache.h"
#include "bbslib/record_fields.h"
#include "bbslib/records.h"
#include "bbslib/shared_file.h"
#include "bbslib/user_files.h"
#include "tests/support/fake_machine.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

template <std::size_t N>
std::array<std::uint8_t, N> Padded(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, N> bytes{};
  std::copy_n(data, std::min(size, N), bytes.begin());
  return bytes;
}

void DecodeRecords(const std::uint8_t* data, std::size_t size) {
  bbslib::BbsConfigRecord config;
  config.bytes = Padded<bbslib::config_layout::kSize>(data, size);
  Require(config.SystemDir().size() <= bbslib::config_layout::kSystemDirRoom);
  Require(config.DataDir().size() <= bbslib::config_layout::kDataDirCapacity);
  Require(config.ChatDir().size() <= platform::CountedString::kCapacity);
  Require(config.NodeCount() ==
          bbslib::GetI16(config.bytes.data() + bbslib::config_layout::kNodeCount));
  (void)config.NodeNumber();
  (void)config.ConfigVersion();
  (void)config.DelayMethodByte();

  auto header = Padded<bbslib::shared_header_layout::kSize>(data, size);
  bbslib::SharedFileHeader decoded = bbslib::SharedFileHeader::Decode(header.data());
  Require(decoded.RecordSize == (header[2] | header[3] << 8));

  auto user = Padded<bbslib::user_layout::kSize>(data, size);
  namespace user_layout = bbslib::user_layout;
  auto room_after = [](std::size_t offset) { return user_layout::kSize - offset - 1; };
  Require(bbslib::UserPrimaryName(user.data()).size() ==
          std::min<std::size_t>(user[user_layout::kPrimaryName],
                                room_after(user_layout::kPrimaryName)));
  Require(bbslib::UserAlternateName(user.data()).size() ==
          std::min<std::size_t>(user[user_layout::kAlternateName],
                                room_after(user_layout::kAlternateName)));
  Require(bbslib::UserInfoLine(user.data()).size() <= user_layout::kInfoLineRoom);

  auto node = Padded<bbslib::node_layout::kSize>(data, size);
  Require(bbslib::NodeUserName(node.data()).size() <= bbslib::node_layout::kUserNameRoom);
  Require(bbslib::NodeStatusCode(node.data()) == node[bbslib::node_layout::kStatus]);
}

// The bytes as USER.SL2 (after one selector byte): open, read a few records, with or without
// the cache, through a heap of the size the selector picks.
void ReadUserFile(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::uint8_t selector = data[0];
  testing_support::FakeMachine machine;
  machine.StartLibrary();
  machine.files.AddFile("USER.SL2", std::vector<std::uint8_t>(data + 1, data + size));
  machine.files.AddFile("ALIAS.SL2", std::vector<std::uint8_t>(data + 1, data + size));
  machine.heap.SetRoom(selector & 0x80 ? 600 : 1 << 20);
  machine.files.max_file_size = 1 << 20;
  machine.files.keep_calls = false;  // thousands of calls, none looked at
  machine.host.keep_calls = false;
  machine.Run([&] {
    if (!bbslib::OpenUserFiles()) return;
    bbslib::SharedFile& user = bbslib::UserFiles().UserFile;
    if (selector & 0x40) bbslib::EnableCache(user, static_cast<std::int16_t>(selector & 0x0F));
    (void)bbslib::RecordCount(user);
    bbslib::UserRecordBuffer buffer;
    for (std::int32_t n : {1, 2, 1, 3, static_cast<std::int32_t>(selector & 0x07)}) {
      bbslib::ReadUserRecord(buffer, n);
      if (selector & 0x20)
        bbslib::WriteCachedRecord(user, n, std::vector<std::uint8_t>(user.RecordSize, 0).data());
    }
    bbslib::CloseUserFiles();
  });
  Require(machine.heap.Outstanding() == 0);
  Require(machine.heap.bad_frees() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecodeRecords(data, size);
  ReadUserFile(data, size);
  return 0;
}
