// Builders for the BBS's files, byte for byte: the sample BBS generator writes them, the node
// simulator rewrites them, and tests use them as fixtures. Each file is a plain struct with the
// fields the system interprets; Encode() gives the file's bytes. Bytes that nothing here
// interprets come from the struct's `base` image (or, for STATLOG.SL2, its own filler fields),
// so a test can fill them with anything it likes and see them preserved or ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbslib/records.h"
#include "viewer/node_screen.h"

namespace tools {

using Bytes = std::vector<std::uint8_t>;

// CONFIG.SL2: one record of 6858 bytes.
struct ConfigFile {
  std::int16_t node_number = 1;
  std::int16_t node_count = 8;
  std::int16_t config_version = 210;
  std::string system_dir;  // a directory a file name is appended to, separator included
  std::string data_dir;    // at most 45 characters
  std::string chat_dir;    // empty: CHAT.SL2 lives in data_dir
  std::uint8_t delay_method = 0;
  Bytes base = Bytes(bbslib::config_layout::kSize, 0);

  Bytes Encode() const;
  static ConfigFile Decode(const Bytes& bytes);
};

// One activity counter group of STATLOG.SL2.
struct CounterGroup {
  std::int32_t today = 0;
  std::int32_t since_sysop_session = 0;
  std::int32_t since_global_reset = 0;
  std::int32_t since_install = 0;
  friend bool operator==(const CounterGroup&, const CounterGroup&) = default;
};

// Counter groups the viewer shows, by number.
enum CounterGroupNumber : int {
  kCallsGroup = 1,
  kMessagesGroup = 2,
  kSysopMailGroup = 3,
  kNewUsersGroup = 4,
  kUploadsGroup = 5,
  kDownloadsGroup = 6,
};

// STATLOG.SL2: one record of 1044 bytes.
struct StatLogFile {
  bbslib::PackedDate sysop_session_date, global_reset_date, install_date;
  bbslib::PackedTime sysop_session_time, global_reset_time, install_time;
  // groups[0] is group 1. Groups 7 to 64 are not interpreted by the viewer; by default they,
  // like the two filler fields, hold non-zero bytes, so that a rewrite that loses them shows.
  std::array<CounterGroup, bbslib::statlog_layout::kGroupCount> groups = DefaultGroups();
  std::array<std::uint8_t, 3> bytes_0_to_2 = {0x4F, 0x52, 0x01};
  std::array<std::uint8_t, 2> bytes_12_to_13 = {0x0B, 0x2A};

  CounterGroup& Group(int number) { return groups[number - 1]; }
  const CounterGroup& Group(int number) const { return groups[number - 1]; }

  Bytes Encode() const;
  static StatLogFile Decode(const Bytes& bytes);
  static std::array<CounterGroup, bbslib::statlog_layout::kGroupCount> DefaultGroups();
};

// One call of LOG.SL2.
struct CallLogEntry {
  std::int32_t user_number = 0;
  std::uint8_t name_choice = 0;  // 0 the primary name, otherwise the alternate name
  std::uint8_t spare = 0;        // the byte at entry offset 5, not interpreted
  bbslib::PackedTime call_time;
  bbslib::PackedDate call_date;
  friend bool operator==(const CallLogEntry&, const CallLogEntry&) = default;
};

// LOG.SL2: one record of 827 bytes, a ring of 75 calls.
struct CallLogFile {
  static constexpr int kEntryCount = bbslib::calllog_layout::kEntryCount;
  std::int16_t newest_entry = 0;
  std::array<CallLogEntry, kEntryCount> entries{};  // entries[0] is entry 1

  CallLogEntry& Entry(int number) { return entries[number - 1]; }
  const CallLogEntry& Entry(int number) const { return entries[number - 1]; }

  Bytes Encode() const;
  static CallLogFile Decode(const Bytes& bytes);
  // The entry that NewestEntry names: 1 to 75 directly, 0 as 75, larger values modulo 75.
  static int EntryNamed(std::int16_t newest_entry);
  // The entry a new call goes into: the one after the newest, 75 wrapping to 1.
  static int NextEntry(std::int16_t newest_entry);
};

// Node status codes: the node screen's, which shows them.
using viewer::NodeStatus;
using enum viewer::NodeStatus;

// One 128-byte record of NODES.SL2.
struct NodeRecord {
  std::string user_name;  // empty when nobody is on; at most 29 characters
  std::uint8_t status = kUsingMainProgram;
  Bytes base = Bytes(bbslib::node_layout::kSize, 0);

  Bytes Encode() const;
  static NodeRecord Decode(const std::uint8_t* record);
};

// NODES.SL2: record n at n * 128, record 0 first.
Bytes EncodeNodeFile(const std::vector<NodeRecord>& records);

// A running node simulator holds a lock on this byte of NODES.SL2 for as long as it runs, far
// beyond any record, so that no reader of the nodes ever meets it; the sample BBS generator
// takes it, as it takes any lock on the file, for a sign that the board is in use.
constexpr std::uint32_t kBoardInUseMark = 0x7FFFFFFE;

// The 12-byte header of USER.SL2 and ALIAS.SL2. Bytes 0-1 and 8-11 are not interpreted.
struct SharedHeader {
  std::uint16_t leading = 0x0400;
  std::uint16_t record_size = bbslib::user_layout::kSize;
  std::int32_t data_start = 268;
  std::uint32_t trailing = 0;

  std::array<std::uint8_t, bbslib::shared_header_layout::kSize> Encode() const;
  static SharedHeader Decode(const std::uint8_t* header);
};

// One 256-byte record of USER.SL2.
struct UserRecord {
  std::string primary_name;    // at most 25 characters
  std::string alternate_name;  // at most 42 characters
  std::string info_line;       // at most 169 characters
  Bytes base = Bytes(bbslib::user_layout::kSize, 0);

  Bytes Encode() const;
  static UserRecord Decode(const std::uint8_t* record);
};

// USER.SL2: the header, whatever lies between byte 12 and DataStart, then the records. Record n
// (from 1) is written at DataStart + (n - 1) * RecordSize, cut or padded with zeros to
// RecordSize bytes.
struct UserFile {
  SharedHeader header;
  Bytes header_block = Bytes(256, 0);  // bytes 12 to DataStart; cut or padded to fit
  std::vector<UserRecord> records;

  Bytes Encode() const;
};

// ALIAS.SL2: the header, the 256-byte block at 12 to 267, then the alias records at DataStart,
// each a name (a counted string of 25 characters) and the user's number (32-bit at offset 26).
// The file is at least 268 bytes long, records or not.
struct AliasRecord {
  std::string alias;
  std::int32_t user_number = 0;
};
struct AliasFile {
  SharedHeader header{0x0400, bbslib::alias_layout::kRecordSize,
                      bbslib::alias_layout::kHeaderBlock + bbslib::alias_layout::kHeaderBlockSize,
                      0};
  Bytes header_block = Bytes(bbslib::alias_layout::kHeaderBlockSize, 0);
  std::vector<AliasRecord> records;

  Bytes Encode() const;
};

}  // namespace tools
