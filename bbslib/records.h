// Byte layouts of the BBS files. Records are decoded from bytes and encoded into bytes
// explicitly (little-endian), never by casting file bytes to structures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bbslib {

// Little-endian access to a byte buffer.
inline std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t GetI16(const std::uint8_t* p) { return static_cast<std::int16_t>(GetU16(p)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetU32(p)); }
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI16(std::uint8_t* p, std::int16_t v) { PutU16(p, static_cast<std::uint16_t>(v)); }
inline void PutI32(std::uint8_t* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }

// Year mod 100, month, day.
struct PackedDate {
  std::uint8_t year = 0, month = 0, day = 0;
  static PackedDate Decode(const std::uint8_t* p) { return {p[0], p[1], p[2]}; }
  void Encode(std::uint8_t* p) const { p[0] = year, p[1] = month, p[2] = day; }
  friend bool operator==(const PackedDate&, const PackedDate&) = default;
};

// Hour 0-23, minute 0-59.
struct PackedTime {
  std::uint8_t hour = 0, minute = 0;
  static PackedTime Decode(const std::uint8_t* p) { return {p[0], p[1]}; }
  void Encode(std::uint8_t* p) const { p[0] = hour, p[1] = minute; }
  friend bool operator==(const PackedTime&, const PackedTime&) = default;
};

// CONFIG.SL2: one record.
namespace config_layout {
constexpr std::size_t kSize = 6858;
constexpr std::size_t kNodeNumber = 57;     // signed 16-bit
constexpr std::size_t kNodeCount = 59;      // signed 16-bit
constexpr std::size_t kConfigVersion = 61;  // signed 16-bit
constexpr std::size_t kSystemDir = 63;      // counted string, up to the next field
constexpr std::size_t kDataDir = 155;       // counted string of at most 45 characters
constexpr std::size_t kDataDirCapacity = 45;
constexpr std::size_t kChatDir = 201;      // counted string, up to the next field
constexpr std::size_t kDelayMethod = 816;  // unsigned 8-bit
// Not interpreted here; a configured board has them filled.
constexpr std::size_t kBoardName = 0;  // counted string of at most 30 characters
constexpr std::size_t kBoardNameRoom = 30;
constexpr std::size_t kSysopName = 31;  // counted string of at most 25 characters
constexpr std::size_t kSysopNameRoom = 25;
// Room after each length byte before the next interpreted field.
constexpr std::size_t kSystemDirRoom = kDataDir - kSystemDir - 1;  // 91
constexpr std::size_t kChatDirRoom = kDelayMethod - kChatDir - 1;  // 614
}  // namespace config_layout

// STATLOG.SL2: the first record is used.
namespace statlog_layout {
constexpr std::size_t kSize = 1044;
constexpr std::size_t kSysopSessionDate = 3;
constexpr std::size_t kGlobalResetDate = 6;
constexpr std::size_t kInstallDate = 9;
constexpr std::size_t kSysopSessionTime = 14;
constexpr std::size_t kGlobalResetTime = 16;
constexpr std::size_t kInstallTime = 18;
constexpr std::size_t kCounterGroups = 20;  // 64 groups of 16 bytes
constexpr std::size_t kGroupSize = 16;
constexpr std::size_t kGroupCount = 64;
constexpr std::size_t kShownGroups = 6;
// Offsets of the four counters inside a group.
constexpr std::size_t kToday = 0, kSinceSysopSession = 4, kSinceGlobalReset = 8, kSinceInstall = 12;
// Record offset of a counter of group 1..64.
constexpr std::size_t CounterOffset(int group, std::size_t counter) {
  return kCounterGroups + (group - 1) * kGroupSize + counter;
}
static_assert(kCounterGroups + kGroupCount * kGroupSize == kSize);
static_assert(CounterOffset(6, kSinceGlobalReset) == 108);
}  // namespace statlog_layout

// LOG.SL2: the first record, a ring of 75 calls.
namespace calllog_layout {
constexpr std::size_t kSize = 827;
constexpr std::size_t kNewestEntry = 0;  // signed 16-bit
constexpr std::size_t kEntries = 2;
constexpr std::size_t kEntrySize = 11;
constexpr int kEntryCount = 75;
// Inside an entry.
constexpr std::size_t kUserNumber = 0;  // signed 32-bit
constexpr std::size_t kNameChoice = 4;  // unsigned 8-bit
constexpr std::size_t kCallTime = 6;
constexpr std::size_t kCallDate = 8;
constexpr std::size_t EntryOffset(int entry) { return kEntries + kEntrySize * (entry - 1); }
static_assert(EntryOffset(kEntryCount) + kEntrySize == kSize);
}  // namespace calllog_layout

// NODES.SL2: 128-byte records, record n at n * 128, record 0 first.
namespace node_layout {
constexpr std::size_t kSize = 128;
constexpr std::size_t kUserName = 81;  // counted string, room for 29 characters
constexpr std::size_t kUserNameRoom = 29;
constexpr std::size_t kStatus = 111;
static_assert(kUserName + 1 + kUserNameRoom == kStatus);
}  // namespace node_layout

// CHAT.SL2: 512-byte records, record n at n * 512.
namespace chat_layout {
constexpr std::size_t kSize = 512;
}

// The 12-byte header of a shared record file (USER.SL2, ALIAS.SL2).
namespace shared_header_layout {
constexpr std::size_t kSize = 12;
constexpr std::size_t kRecordSize = 2;  // unsigned 16-bit
constexpr std::size_t kDataStart = 4;   // signed 32-bit
}  // namespace shared_header_layout

// USER.SL2 records.
namespace user_layout {
constexpr std::size_t kSize = 256;
constexpr std::size_t kPrimaryName = 17;
constexpr std::size_t kPrimaryNameRoom = 25;
constexpr std::size_t kAlternateName = 43;
constexpr std::size_t kAlternateNameRoom = 42;
constexpr std::size_t kInfoLine = 86;
constexpr std::size_t kInfoLineRoom = 169;
static_assert(kPrimaryName + 1 + kPrimaryNameRoom == kAlternateName);
static_assert(kAlternateName + 1 + kAlternateNameRoom == kInfoLine);
static_assert(kInfoLine + 1 + kInfoLineRoom == kSize);
// The one byte of a fresh user work area that is not 0, and its value.
constexpr std::size_t kWorkAreaMark = 199;
constexpr std::uint8_t kWorkAreaMarkValue = 24;
}  // namespace user_layout

// ALIAS.SL2: header, then a 256-byte block at offset 12, then the alias records.
namespace alias_layout {
constexpr std::size_t kHeaderBlock = 12;
constexpr std::size_t kHeaderBlockSize = 256;
constexpr std::size_t kRecordSize = 32;
constexpr std::size_t kAlias = 0;  // counted string of at most 25 characters
constexpr std::size_t kAliasRoom = 25;
constexpr std::size_t kUserNumber = 26;  // signed 32-bit
static_assert(kHeaderBlock == shared_header_layout::kSize);
}  // namespace alias_layout

}  // namespace bbslib
