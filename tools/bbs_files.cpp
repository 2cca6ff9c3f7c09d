/*
 * Turns the structs for the board's files into their exact bytes, and the bytes of several of them
 * back into structs. An Encode starts from a buffer of fixed size, either zeros or the struct's
 * `base` image, and then writes the known fields over it, so a field wins over whatever the image
 * holds at its place. Where there is a `base`, Decode keeps the whole record in it, so reading,
 * changing a field and writing leaves the uninterpreted bytes alone. The user and alias files
 * share one routine that lays out header, block and records. Nothing here opens a file or keeps
 * state between calls.
 */
#include "tools/bbs_files.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bbslib/board_files.h"
#include "bbslib/record_fields.h"
#include "platform/counted_string.h"

namespace tools {

using namespace bbslib;

namespace {

// A copy of `base` of exactly `size` bytes, so that a wrong-sized image cannot make a file of
// the wrong length.
Bytes Image(const Bytes& base, std::size_t size) {
  // A longer base is cut and a shorter one is filled with zeros: 100 bytes for a 128-byte record
  // get 28 zeros at the end, and an empty base gives a record of zeros.
  Bytes bytes(base.begin(), base.begin() + std::min(base.size(), size));
  bytes.resize(size, 0);
  return bytes;
}

// Writing and reading a field must use the same `room`, so each Encode and its Decode take it from
// the same layout constant.
void PutCountedString(std::uint8_t* field, std::size_t room, std::string_view text) {
  platform::CountedString(text).Encode(field, room);
}

std::string GetCountedString(const std::uint8_t* field, std::size_t room) {
  return platform::CountedString::Decode(field, room).str();
}

// This is a lower limit only. CONFIG.SL2 with 6857 bytes throws, while a longer one passes and
// what follows the record is ignored. The Decode functions call it before they index, because
// operator[] on a vector does not check its range.
void RequireSize(const Bytes& bytes, std::size_t size, std::string_view what) {
  if (bytes.size() < size) throw std::invalid_argument(std::string(what) + " is too short");
}

}  // namespace

// CONFIG.SL2 ------------------------------------------------------------------------------------

Bytes ConfigFile::Encode() const {
  namespace layout = config_layout;
  // The image has to come first: the fields below are written over it, and the other way round it
  // would put old values back.
  Bytes bytes = Image(base, layout::kSize);
  PutI16(&bytes[layout::kNodeNumber], node_number);
  PutI16(&bytes[layout::kNodeCount], node_count);
  PutI16(&bytes[layout::kConfigVersion], config_version);
  PutCountedString(&bytes[layout::kSystemDir], layout::kSystemDirRoom, system_dir);
  PutCountedString(&bytes[layout::kDataDir], layout::kDataDirCapacity, data_dir);
  PutCountedString(&bytes[layout::kChatDir], layout::kChatDirRoom, chat_dir);
  bytes[layout::kDelayMethod] = delay_method;
  return bytes;
}

ConfigFile ConfigFile::Decode(const Bytes& bytes) {
  namespace layout = config_layout;
  RequireSize(bytes, layout::kSize, bbslib::board_file::kConfig);
  ConfigFile config;
  // The whole record is kept, known fields included. Their old values in the image do no harm,
  // since Encode overwrites them from the members.
  config.base = Image(bytes, layout::kSize);
  config.node_number = GetI16(&bytes[layout::kNodeNumber]);
  config.node_count = GetI16(&bytes[layout::kNodeCount]);
  config.config_version = GetI16(&bytes[layout::kConfigVersion]);
  config.system_dir = GetCountedString(&bytes[layout::kSystemDir], layout::kSystemDirRoom);
  config.data_dir = GetCountedString(&bytes[layout::kDataDir], layout::kDataDirCapacity);
  config.chat_dir = GetCountedString(&bytes[layout::kChatDir], layout::kChatDirRoom);
  config.delay_method = bytes[layout::kDelayMethod];
  return config;
}

// STATLOG.SL2 -----------------------------------------------------------------------------------

std::array<CounterGroup, statlog_layout::kGroupCount> StatLogFile::DefaultGroups() {
  // The braces set groups 1 to 6, which the viewer shows, to zero; the loop fills the rest.
  std::array<CounterGroup, statlog_layout::kGroupCount> groups{};
  // Groups the viewer does not show: counts of other activities, all different and non-zero.
  for (int number = 7; number <= static_cast<int>(statlog_layout::kGroupCount); ++number) {
    // For group 7 the seed is 7063, which gives 80, 68, 922 and 11162. The added constants keep a
    // counter from being 0 when a remainder is, and group 64 stays far below the 32-bit limit.
    std::int32_t seed = number * 1009;
    groups[number - 1] = {seed % 97 + 1, seed % 389 + 7, seed % 1543 + 31, seed + 4099};
  }
  return groups;
}

Bytes StatLogFile::Encode() const {
  namespace layout = statlog_layout;
  // There is no base image here. The bytes nobody interprets have members of their own, and the 64
  // groups of four 32-bit counters take 1024 of the 1044 bytes.
  Bytes bytes(layout::kSize, 0);
  std::copy(bytes_0_to_2.begin(), bytes_0_to_2.end(), bytes.begin());
  sysop_session_date.Encode(&bytes[layout::kSysopSessionDate]);
  global_reset_date.Encode(&bytes[layout::kGlobalResetDate]);
  install_date.Encode(&bytes[layout::kInstallDate]);
  std::copy(bytes_12_to_13.begin(), bytes_12_to_13.end(), bytes.begin() + 12);
  sysop_session_time.Encode(&bytes[layout::kSysopSessionTime]);
  global_reset_time.Encode(&bytes[layout::kGlobalResetTime]);
  install_time.Encode(&bytes[layout::kInstallTime]);
  // Groups are numbered from 1 in Group and in CounterOffset alike; Group subtracts 1 for the
  // array, so starting at 0 would reach before its beginning.
  for (int number = 1; number <= static_cast<int>(layout::kGroupCount); ++number) {
    const CounterGroup& group = Group(number);
    PutI32(&bytes[layout::CounterOffset(number, layout::kToday)], group.today);
    PutI32(&bytes[layout::CounterOffset(number, layout::kSinceSysopSession)],
           group.since_sysop_session);
    PutI32(&bytes[layout::CounterOffset(number, layout::kSinceGlobalReset)],
           group.since_global_reset);
    PutI32(&bytes[layout::CounterOffset(number, layout::kSinceInstall)], group.since_install);
  }
  return bytes;
}

StatLogFile StatLogFile::Decode(const Bytes& bytes) {
  namespace layout = statlog_layout;
  RequireSize(bytes, layout::kSize, bbslib::board_file::kStatLog);
  StatLogFile stat;
  // The filler bytes are read from the offsets where Encode puts them, 0 to 2 and 12 to 13, so
  // that a rewrite gives them back unchanged.
  std::copy_n(bytes.begin(), 3, stat.bytes_0_to_2.begin());
  stat.sysop_session_date = PackedDate::Decode(&bytes[layout::kSysopSessionDate]);
  stat.global_reset_date = PackedDate::Decode(&bytes[layout::kGlobalResetDate]);
  stat.install_date = PackedDate::Decode(&bytes[layout::kInstallDate]);
  std::copy_n(bytes.begin() + 12, 2, stat.bytes_12_to_13.begin());
  stat.sysop_session_time = PackedTime::Decode(&bytes[layout::kSysopSessionTime]);
  stat.global_reset_time = PackedTime::Decode(&bytes[layout::kGlobalResetTime]);
  stat.install_time = PackedTime::Decode(&bytes[layout::kInstallTime]);
  for (int number = 1; number <= static_cast<int>(layout::kGroupCount); ++number) {
    // The values are assigned by position, so their order must stay that of CounterGroup's
    // members. Swapping two would still compile, as the four have the same type.
    stat.Group(number) = {GetI32(&bytes[layout::CounterOffset(number, layout::kToday)]),
                          GetI32(&bytes[layout::CounterOffset(number, layout::kSinceSysopSession)]),
                          GetI32(&bytes[layout::CounterOffset(number, layout::kSinceGlobalReset)]),
                          GetI32(&bytes[layout::CounterOffset(number, layout::kSinceInstall)])};
  }
  return stat;
}

// LOG.SL2 ---------------------------------------------------------------------------------------

Bytes CallLogFile::Encode() const {
  namespace layout = calllog_layout;
  Bytes bytes(layout::kSize, 0);
  // The number is written as it stands, even 0 or above 75, so a file can hold such values;
  // EntryNamed makes sense of them.
  PutI16(&bytes[layout::kNewestEntry], newest_entry);
  for (int number = 1; number <= kEntryCount; ++number) {
    const CallLogEntry& entry = Entry(number);
    std::uint8_t* p = &bytes[layout::EntryOffset(number)];
    PutI32(p + layout::kUserNumber, entry.user_number);
    p[layout::kNameChoice] = entry.name_choice;
    // The spare byte lies right after the name choice and is carried through, so a decoded log
    // encodes to the same byte there.
    p[layout::kNameChoice + 1] = entry.spare;
    entry.call_time.Encode(p + layout::kCallTime);
    entry.call_date.Encode(p + layout::kCallDate);
  }
  return bytes;
}

CallLogFile CallLogFile::Decode(const Bytes& bytes) {
  namespace layout = calllog_layout;
  RequireSize(bytes, layout::kSize, bbslib::board_file::kCallLog);
  CallLogFile log;
  log.newest_entry = GetI16(&bytes[layout::kNewestEntry]);
  for (int number = 1; number <= kEntryCount; ++number) {
    const std::uint8_t* p = &bytes[layout::EntryOffset(number)];
    // These go by position too, in the order of CallLogEntry's members: user number, name choice,
    // spare, time, date.
    log.Entry(number) = {GetI32(p + layout::kUserNumber), p[layout::kNameChoice],
                         p[layout::kNameChoice + 1], PackedTime::Decode(p + layout::kCallTime),
                         PackedDate::Decode(p + layout::kCallDate)};
  }
  return log;
}

int CallLogFile::EntryNamed(std::int16_t newest_entry) {
  // Subtracting 1 first makes the ring start at 0, so 75 gives 74 and comes back as 75, and 76
  // gives 0 and comes back as 1. In C++ the remainder of a negative number is negative: 0 gives
  // -1, which the next line lifts to 74, so the result is 75.
  int index = (newest_entry - 1) % kEntryCount;
  if (index < 0) index += kEntryCount;
  return index + 1;
}

int CallLogFile::NextEntry(std::int16_t newest_entry) {
  // After 74 comes 75, and after 75 comes 1. A newest entry of 0 counts as 75, so a log with no
  // calls yet starts at entry 1.
  return EntryNamed(newest_entry) % kEntryCount + 1;
}

// NODES.SL2 -------------------------------------------------------------------------------------

Bytes NodeRecord::Encode() const {
  namespace layout = node_layout;
  // The image sets the length to one record whatever the size of `base`, and EncodeNodeFile
  // depends on that to place its records.
  Bytes bytes = Image(base, layout::kSize);
  PutCountedString(&bytes[layout::kUserName], layout::kUserNameRoom, user_name);
  bytes[layout::kStatus] = status;
  return bytes;
}

NodeRecord NodeRecord::Decode(const std::uint8_t* record) {
  namespace layout = node_layout;
  NodeRecord node;
  // The pointer carries no length, so the caller must make sure that a whole record can be read
  // from it.
  node.base.assign(record, record + layout::kSize);
  node.user_name = NodeUserName(record).str();
  node.status = NodeStatusCode(record);
  return node;
}

Bytes EncodeNodeFile(const std::vector<NodeRecord>& records) {
  Bytes bytes;
  for (const NodeRecord& record : records) {
    // Records are joined without gaps, and with 128 bytes apiece record n begins at n * 128. An
    // empty list gives an empty file.
    Bytes encoded = record.Encode();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  return bytes;
}

// USER.SL2 and ALIAS.SL2 ------------------------------------------------------------------------

std::array<std::uint8_t, shared_header_layout::kSize> SharedHeader::Encode() const {
  std::array<std::uint8_t, shared_header_layout::kSize> bytes{};
  // The literal offsets 0 and 8 are the two parts of the header that are not interpreted; they are
  // still written, so that Decode and Encode agree on all 12 bytes.
  PutU16(&bytes[0], leading);
  PutU16(&bytes[shared_header_layout::kRecordSize], record_size);
  PutI32(&bytes[shared_header_layout::kDataStart], data_start);
  PutU32(&bytes[8], trailing);
  return bytes;
}

SharedHeader SharedHeader::Decode(const std::uint8_t* header) {
  return {GetU16(header), GetU16(header + shared_header_layout::kRecordSize),
          GetI32(header + shared_header_layout::kDataStart), GetU32(header + 8)};
}

namespace {

// Header, then `block` from byte 12 up to DataStart, then the records: the shape of both user
// files. A DataStart inside the header puts the records over it, as the file would have them.
Bytes EncodeSharedFile(const SharedHeader& header, const Bytes& block,
                       const std::vector<Bytes>& records) {
  // A negative DataStart counts as 0 for placing the records, while the header still carries the
  // negative number as given.
  std::size_t data_start = static_cast<std::size_t>(std::max<std::int32_t>(header.data_start, 0));
  // With DataStart 268 and three records of 256 bytes this is 268 + 768 = 1036. With DataStart 0
  // the header's 12 bytes still count, so a file without records has room for its header.
  std::size_t size =
      std::max(data_start, shared_header_layout::kSize) + records.size() * header.record_size;
  Bytes bytes(size, 0);
  auto encoded_header = header.Encode();
  std::copy(encoded_header.begin(), encoded_header.end(), bytes.begin());
  // Without this check the unsigned subtraction would wrap to a huge number for a DataStart below
  // 12. For 268 the room is 256, and a shorter block leaves zeros behind it.
  if (data_start > shared_header_layout::kSize) {
    std::size_t room = data_start - shared_header_layout::kSize;
    std::copy_n(block.begin(), std::min(room, block.size()),
                bytes.begin() + shared_header_layout::kSize);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The header's RecordSize sets the step, not the length of the encoded record. With 100, a
    // 256-byte record is cut to 100; with 300, 44 zeros follow it. Records are copied last, so
    // they cover the header when DataStart lies inside it.
    std::size_t length = std::min<std::size_t>(records[i].size(), header.record_size);
    std::copy_n(records[i].begin(), length, bytes.begin() + data_start + i * header.record_size);
  }
  return bytes;
}

}  // namespace

Bytes UserRecord::Encode() const {
  namespace layout = user_layout;
  Bytes bytes = Image(base, layout::kSize);
  PutCountedString(&bytes[layout::kPrimaryName], layout::kPrimaryNameRoom, primary_name);
  PutCountedString(&bytes[layout::kAlternateName], layout::kAlternateNameRoom, alternate_name);
  PutCountedString(&bytes[layout::kInfoLine], layout::kInfoLineRoom, info_line);
  return bytes;
}

UserRecord UserRecord::Decode(const std::uint8_t* record) {
  namespace layout = user_layout;
  UserRecord user;
  // As with a node record, the caller must supply a full record, here 256 bytes.
  user.base.assign(record, record + layout::kSize);
  user.primary_name = GetCountedString(record + layout::kPrimaryName, layout::kPrimaryNameRoom);
  user.alternate_name =
      GetCountedString(record + layout::kAlternateName, layout::kAlternateNameRoom);
  user.info_line = GetCountedString(record + layout::kInfoLine, layout::kInfoLineRoom);
  return user;
}

Bytes UserFile::Encode() const {
  std::vector<Bytes> encoded;
  // Each record is encoded at its full size here, and EncodeSharedFile then fits it to the
  // header's RecordSize.
  for (const UserRecord& record : records) encoded.push_back(record.Encode());
  return EncodeSharedFile(header, header_block, encoded);
}

Bytes AliasFile::Encode() const {
  std::vector<Bytes> encoded;
  for (const AliasRecord& record : records) {
    // Alias records have no base image, so bytes outside the name and the number come out as
    // zeros.
    Bytes bytes(alias_layout::kRecordSize, 0);
    PutCountedString(&bytes[alias_layout::kAlias], alias_layout::kAliasRoom, record.alias);
    PutI32(&bytes[alias_layout::kUserNumber], record.user_number);
    encoded.push_back(bytes);
  }
  Bytes bytes = EncodeSharedFile(header, header_block, encoded);
  // The block ends at 12 + 256 = 268. A file with DataStart 12 and no records would be 12 bytes
  // long and is filled up to 268 with zeros; a longer file is left as it is.
  std::size_t block_end = alias_layout::kHeaderBlock + alias_layout::kHeaderBlockSize;
  if (bytes.size() < block_end) bytes.resize(block_end, 0);
  return bytes;
}

}  // namespace tools
