// Byte images of BBS files for tests: shared record files with recognisable records, and
// CONFIG.SL2 records with the fields the library reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbslib/records.h"

namespace testing_support {

// The byte at `index` of record `record` in SharedFileImage: differs from record to record.
inline std::uint8_t RecordByte(std::int32_t record, std::size_t index) {
  return static_cast<std::uint8_t>(record * 37 + index * 3 + 1);
}

// A 12-byte header giving record_size and data_start, then `records` records from data_start.
// The bytes between the header and data_start are 0xEE.
std::vector<std::uint8_t> SharedFileImage(std::uint16_t record_size, std::int32_t data_start,
                                          int records);
std::vector<std::uint8_t> RecordImage(std::int32_t record, std::size_t record_size);

struct ConfigFields {
  std::int16_t node_number = 1;
  std::int16_t node_count = 1;
  std::int16_t version = 200;
  std::string system_dir, data_dir, chat_dir;
  std::uint8_t delay_method = 1;
};
// CONFIG.SL2 with these fields; `size` other than the record's makes a file of the wrong length.
std::vector<std::uint8_t> ConfigImage(const ConfigFields& fields,
                                      std::size_t size = bbslib::config_layout::kSize);

}  // namespace testing_support
