/*
 * Builds file contents in memory for tests: patterned records laid out behind an encoded header,
 * and a config record encoded from chosen fields over filler bytes.
 */
#include "tests/support/bbs_images.h"

#include <algorithm>

#include "bbslib/records.h"
#include "tools/bbs_files.h"

namespace testing_support {

// The pattern wraps at 8 bits: record 7, index 0 gives 7 * 37 + 1 = 260, stored as 4.
std::vector<std::uint8_t> RecordImage(std::int32_t record, std::size_t record_size) {
  std::vector<std::uint8_t> bytes(record_size);
  for (std::size_t i = 0; i < record_size; ++i) bytes[i] = RecordByte(record, i);
  return bytes;
}

std::vector<std::uint8_t> SharedFileImage(std::uint16_t record_size, std::int32_t data_start,
                                          int records) {
  // A data_start that is negative or inside the header moves the records past the header, but the
  // header still states the value as given.
  std::size_t start = std::max<std::size_t>(static_cast<std::size_t>(std::max(data_start, 0)),
                                            bbslib::shared_header_layout::kSize);
  std::vector<std::uint8_t> bytes(start + static_cast<std::size_t>(records) * record_size, 0xEE);
  tools::SharedHeader header{0x004B, record_size, data_start, 0};  // 0x4B: not interpreted
  auto encoded = header.Encode();
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  for (int record = 1; record <= records; ++record) {
    std::vector<std::uint8_t> image = RecordImage(record, record_size);
    // Records count from 1: at a record size of 10, record 3 begins 20 bytes after start.
    std::copy(image.begin(), image.end(), bytes.begin() + start + (record - 1) * record_size);
  }
  return bytes;
}

std::vector<std::uint8_t> ConfigImage(const ConfigFields& fields, std::size_t size) {
  // Bytes the library does not interpret are not zero, so that a read of the wrong field shows.
  tools::ConfigFile config;
  config.base.assign(bbslib::config_layout::kSize, 0x5A);
  config.node_number = fields.node_number;
  config.node_count = fields.node_count;
  config.config_version = fields.version;
  config.system_dir = fields.system_dir;
  config.data_dir = fields.data_dir;
  config.chat_dir = fields.chat_dir;
  config.delay_method = fields.delay_method;
  std::vector<std::uint8_t> bytes = config.Encode();
  // Another size cuts the record short or extends it with the same filler.
  bytes.resize(size, 0x5A);
  return bytes;
}

}  // namespace testing_support
