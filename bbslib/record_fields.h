// The fields of the BBS records that the library and the viewer interpret, decoded from the
// record bytes. A length byte that claims more than its room is cut at the room's end.
#pragma once

#include <cstddef>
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

// A user record. Its texts are taken with the length their length byte gives, so a name
// longer than its field shows the bytes after it, as the BBS shows them; only a length that
// would run past the record's end is cut there.
inline platform::CountedString UserText(const std::uint8_t* record, std::size_t offset) {
  return platform::CountedString::Decode(record + offset, user_layout::kSize - offset - 1);
}
inline platform::CountedString UserPrimaryName(const std::uint8_t* record) {
  return UserText(record, user_layout::kPrimaryName);
}
inline platform::CountedString UserAlternateName(const std::uint8_t* record) {
  return UserText(record, user_layout::kAlternateName);
}
inline platform::CountedString UserInfoLine(const std::uint8_t* record) {
  return UserText(record, user_layout::kInfoLine);
}

// A 128-byte node record.
inline platform::CountedString NodeUserName(const std::uint8_t* record) {
  return platform::CountedString::Decode(record + node_layout::kUserName,
                                         node_layout::kUserNameRoom);
}
inline std::uint8_t NodeStatusCode(const std::uint8_t* record) {
  return record[node_layout::kStatus];
}

// The STATLOG.SL2 record: counter `counter` (an offset inside a group) of group 1..64.
inline std::int32_t StatCounter(const std::uint8_t* record, int group, std::size_t counter) {
  return GetI32(record + statlog_layout::CounterOffset(group, counter));
}

}  // namespace bbslib
