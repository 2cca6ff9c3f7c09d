// The fields of the BBS records that the library and the viewer interpret, decoded from the
// record bytes. A length byte that claims more than its field holds is cut at the field's end.
#pragma once

#include <cstdint>

#include "bbslib/records.h"
#include "platform/counted_string.h"

namespace bbslib {

struct SharedFileHeader {
  std::uint16_t RecordSize = 0;
  std::int32_t DataStart = 0;

  static SharedFileHeader Decode(const std::uint8_t* header) {
    return {GetU16(header + shared_header_layout::kRecordSize),
            GetI32(header + shared_header_layout::kDataStart)};
  }
};

// A 256-byte user record.
inline platform::CountedString UserPrimaryName(const std::uint8_t* record) {
  return platform::CountedString::Decode(record + user_layout::kPrimaryName,
                                         user_layout::kPrimaryNameRoom);
}
inline platform::CountedString UserAlternateName(const std::uint8_t* record) {
  return platform::CountedString::Decode(record + user_layout::kAlternateName,
                                         user_layout::kAlternateNameRoom);
}
inline platform::CountedString UserInfoLine(const std::uint8_t* record) {
  return platform::CountedString::Decode(record + user_layout::kInfoLine,
                                         user_layout::kInfoLineRoom);
}

// A 128-byte node record.
inline platform::CountedString NodeUserName(const std::uint8_t* record) {
  return platform::CountedString::Decode(record + node_layout::kUserName,
                                         node_layout::kUserNameRoom);
}
inline std::uint8_t NodeStatusCode(const std::uint8_t* record) {
  return record[node_layout::kStatus];
}

}  // namespace bbslib
