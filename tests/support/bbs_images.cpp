#include "tests/support/bbs_images.h"

#include <algorithm>

#include "bbslib/records.h"

namespace testing_support {

std::vector<std::uint8_t> RecordImage(std::int32_t record, std::size_t record_size) {
  std::vector<std::uint8_t> bytes(record_size);
  for (std::size_t i = 0; i < record_size; ++i) bytes[i] = RecordByte(record, i);
  return bytes;
}

std::vector<std::uint8_t> SharedFileImage(std::uint16_t record_size, std::int32_t data_start,
                                          int records) {
  std::size_t start = static_cast<std::size_t>(std::max(data_start, 12));
  std::vector<std::uint8_t> bytes(start + static_cast<std::size_t>(records) * record_size, 0xEE);
  std::fill(bytes.begin(), bytes.begin() + 12, 0);
  bytes[0] = 0x4B;  // not interpreted by the library
  bbslib::PutU16(bytes.data() + 2, record_size);
  bbslib::PutI32(bytes.data() + 4, data_start);
  for (int record = 1; record <= records; ++record) {
    std::vector<std::uint8_t> image = RecordImage(record, record_size);
    std::copy(image.begin(), image.end(), bytes.begin() + start + (record - 1) * record_size);
  }
  return bytes;
}

namespace {
void PutCounted(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text) {
  bytes[offset] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + offset + 1);
}
}  // namespace

std::vector<std::uint8_t> ConfigImage(const ConfigFields& fields, std::size_t size) {
  namespace layout = bbslib::config_layout;
  std::vector<std::uint8_t> bytes(std::max(size, layout::kSize), 0x5A);
  bbslib::PutI16(bytes.data() + layout::kNodeNumber, fields.node_number);
  bbslib::PutI16(bytes.data() + layout::kNodeCount, fields.node_count);
  bbslib::PutI16(bytes.data() + layout::kConfigVersion, fields.version);
  PutCounted(bytes, layout::kSystemDir, fields.system_dir);
  PutCounted(bytes, layout::kDataDir, fields.data_dir);
  PutCounted(bytes, layout::kChatDir, fields.chat_dir);
  bytes[layout::kDelayMethod] = fields.delay_method;
  bytes.resize(size);
  return bytes;
}

}  // namespace testing_support
