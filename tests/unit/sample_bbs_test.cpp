// The file builders byte for byte at the offsets the system reads, and the sample BBS that the
// generator writes from them.
#include "tools/sample_bbs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "bbslib/records.h"
#include "tests/support/fake_files.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_program.h"
#include "tests/support/temp_directory.h"
#include "tools/bbs_files.h"
#include "viewer/settings_file.h"

namespace {

using namespace bbslib;
using namespace tools;
using testing_support::ReadBytes;

// Compares raw bytes as a string, zero bytes included, because the length comes from the
// iterators. The caller must keep offset + length within the bytes.
std::string Text(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + length);
}

// A counted string as stored: the length byte, then the characters.
std::string Counted(const Bytes& bytes, std::size_t offset) {
  return Text(bytes, offset + 1, bytes[offset]);
}

TEST(BbsFilesTest, ConfigFieldsAtTheirOffsetsAndOtherBytesFromTheBase) {
  ConfigFile config;
  config.node_number = 3;
  config.node_count = -2;
  config.config_version = 0x1234;
  config.system_dir = "C:\\SLBBS\\";
  config.data_dir = std::string(50, 'D');  // 5 more than the field holds
  config.chat_dir = "E:\\CHAT\\";
  config.delay_method = 2;
  // Every byte starts as 0xEE, so whatever Encode does not set itself can be recognised
  // afterwards.
  config.base.assign(config_layout::kSize, 0xEE);
  Bytes bytes = config.Encode();

  ASSERT_EQ(bytes.size(), 6858u);
  EXPECT_EQ(GetI16(&bytes[57]), 3);
  EXPECT_EQ(GetI16(&bytes[59]), -2);
  // Numbers are stored low byte first: 0x1234 becomes 34 12.
  EXPECT_EQ(bytes[61], 0x34);
  EXPECT_EQ(bytes[62], 0x12);
  EXPECT_EQ(Counted(bytes, 63), "C:\\SLBBS\\");
  // DataDir has room for 45 characters, at 156 to 200, and ChatDir's length byte follows at 201.
  // The 50 given must be cut, length byte included, or they would run into the next field.
  EXPECT_EQ(bytes[155], 45);
  EXPECT_EQ(Counted(bytes, 155), std::string(45, 'D'));
  EXPECT_EQ(Counted(bytes, 201), "E:\\CHAT\\");
  EXPECT_EQ(bytes[816], 2);
  // Not interpreted: before the fields, after each string's text, after DelayMethod.
  for (std::size_t offset : {0, 56, 63 + 1 + 9, 154, 201 + 1 + 8, 815, 817, 6857}) {
    // Offset 73 is the first byte behind the nine characters of SystemDir and 154 the last of that
    // field, so the unused tail of a string keeps its old contents and is not cleared.
    EXPECT_EQ(bytes[offset], 0xEE) << "offset " << offset;
  }
  ConfigFile decoded = ConfigFile::Decode(bytes);
  EXPECT_EQ(decoded.node_count, -2);
  EXPECT_EQ(decoded.data_dir, std::string(45, 'D'));
  EXPECT_EQ(decoded.chat_dir, "E:\\CHAT\\");
}

TEST(BbsFilesTest, StatLogCountersDatesAndPreservedBytes) {
  StatLogFile stat;
  stat.sysop_session_date = {95, 11, 17};
  stat.global_reset_date = {0, 1, 2};
  stat.install_date = {93, 3, 6};
  stat.sysop_session_time = {19, 30};
  stat.global_reset_time = {0, 5};
  stat.install_time = {23, 59};
  for (int group = 1; group <= 6; ++group) {
    // Each counter tells its place: group 4, third counter, is 43. A swapped group or counter
    // would show as a wrong number.
    stat.Group(group) = {group * 10 + 1, group * 10 + 2, group * 10 + 3, group * 10 + 4};
  }
  stat.Group(kDownloadsGroup).since_install = -2;
  Bytes bytes = stat.Encode();

  ASSERT_EQ(bytes.size(), 1044u);
  EXPECT_EQ(Text(bytes, 3, 3), Text(Bytes{95, 11, 17}, 0, 3));
  EXPECT_EQ(Text(bytes, 6, 3), Text(Bytes{0, 1, 2}, 0, 3));
  EXPECT_EQ(Text(bytes, 9, 3), Text(Bytes{93, 3, 6}, 0, 3));
  EXPECT_EQ(Text(bytes, 14, 6), Text(Bytes{19, 30, 0, 5, 23, 59}, 0, 6));
  // The table of the main screen: group 1 at 20..35, group 6 at 100..115.
  EXPECT_EQ(GetI32(&bytes[20]), 11);
  EXPECT_EQ(GetI32(&bytes[24]), 12);
  EXPECT_EQ(GetI32(&bytes[28]), 13);
  EXPECT_EQ(GetI32(&bytes[32]), 14);
  // Group 4 starts at 20 + 16 * 3 = 68 and its third counter lies 8 bytes further, at 76.
  EXPECT_EQ(GetI32(&bytes[76]), 43);
  EXPECT_EQ(GetI32(&bytes[108]), 63);
  // The last counter of group 6 lies at 20 + 16 * 5 + 12 = 112. The -2 set above must come out as
  // four bytes, low byte first, with the sign kept.
  EXPECT_EQ(Text(bytes, 112, 4), Text(Bytes{0xFE, 0xFF, 0xFF, 0xFF}, 0, 4));
  // Bytes the viewer must write back as read are non-zero by default, and every one of the
  // 58 groups it does not show differs from the others.
  for (std::size_t offset : {0, 1, 2, 12, 13}) EXPECT_NE(bytes[offset], 0) << offset;
  // Holds the 16 raw bytes of each group; two equal groups would collapse into one entry and leave
  // fewer than 58.
  std::set<std::string> other_groups;
  for (int group = 7; group <= 64; ++group) {
    std::string text = Text(bytes, 20 + 16 * (group - 1), 16);
    for (int counter = 0; counter < 4; ++counter) {
      EXPECT_NE(GetI32(&bytes[20 + 16 * (group - 1) + 4 * counter]), 0) << group;
    }
    other_groups.insert(text);
  }
  EXPECT_EQ(other_groups.size(), 58u);
  StatLogFile decoded = StatLogFile::Decode(bytes);
  // Encoding the decoded file must give the same bytes again, including those without a field of
  // their own.
  EXPECT_EQ(decoded.Encode(), bytes);
  EXPECT_EQ(decoded.Group(kDownloadsGroup).since_install, -2);
}

TEST(BbsFilesTest, CallLogEntriesAtElevenByteSteps) {
  CallLogFile log;
  // A number outside 1 to 75 is stored as it is; EntryNamed turns it into an entry when it is
  // used.
  log.newest_entry = -7;
  log.Entry(1) = {0x01020304, 0, 9, {13, 45}, {95, 11, 18}};
  log.Entry(2) = {-1, 255, 0, {0, 0}, {0, 1, 1}};
  log.Entry(75) = {37, 1, 4, {23, 59}, {99, 12, 31}};
  Bytes bytes = log.Encode();

  ASSERT_EQ(bytes.size(), 827u);
  EXPECT_EQ(GetI16(&bytes[0]), -7);
  // An entry takes 11 bytes: the user number in four, low byte first, two single bytes, hour and
  // minute, then year, month and day. Entry n starts at 2 + 11 * (n - 1), so the last, 75, is at
  // 816 and ends the file at 827.
  EXPECT_EQ(Text(bytes, 2, 11), Text(Bytes{4, 3, 2, 1, 0, 9, 13, 45, 95, 11, 18}, 0, 11));
  EXPECT_EQ(GetI32(&bytes[13]), -1);
  EXPECT_EQ(bytes[17], 255);
  EXPECT_EQ(Text(bytes, 816, 11), Text(Bytes{37, 0, 0, 0, 1, 4, 23, 59, 99, 12, 31}, 0, 11));
  EXPECT_EQ(CallLogFile::Decode(bytes).Entry(75), log.Entry(75));
}

TEST(BbsFilesTest, CallLogRingArithmetic) {
  struct Case {
    std::int16_t newest;
    int named, next;
  };
  // The entry is (newest - 1) modulo 75, brought to 0 to 74, plus 1. For -1 that is -2, hence 73,
  // hence entry 74. The remainder operator of C++ gives a negative result for a negative number,
  // so the negative cases fail if 75 is not added. The next entry after 75 is 1.
  const Case cases[] = {{1, 1, 2},   {74, 74, 75},    {75, 75, 1},   {0, 75, 1},
                        {80, 5, 6},  {150, 75, 1},    {-1, 74, 75},  {-75, 75, 1},
                        {151, 1, 2}, {32767, 67, 68}, {-32768, 7, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(CallLogFile::EntryNamed(c.newest), c.named) << c.newest;
    EXPECT_EQ(CallLogFile::NextEntry(c.newest), c.next) << c.newest;
  }
}

TEST(BbsFilesTest, NodeRecordsNameAndStatus) {
  NodeRecord node;
  // The name is cut to 29 characters, which fill 82 to 110; one more would overwrite the status at
  // 111.
  node.user_name = std::string(35, 'N');  // six more than the record holds
  node.status = kDownloading;
  node.base.assign(node_layout::kSize, 0x11);
  Bytes bytes = node.Encode();
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(bytes[81], 29);
  EXPECT_EQ(Counted(bytes, 81), std::string(29, 'N'));
  EXPECT_EQ(bytes[111], 51);
  EXPECT_EQ(bytes[80], 0x11);
  EXPECT_EQ(bytes[112], 0x11);

  NodeRecord waiting;
  NodeRecord busy;
  busy.user_name = "Ellen Marsh";
  busy.status = kReadingMessages;
  Bytes file = EncodeNodeFile({waiting, waiting, busy});
  // Records follow each other without a file header, so the third starts at 256. A node without a
  // name is stored with length 0, which is how a waiting node is told.
  ASSERT_EQ(file.size(), 3u * 128);
  EXPECT_EQ(file[128 + 81], 0);
  EXPECT_EQ(Counted(file, 256 + 81), "Ellen Marsh");
  EXPECT_EQ(file[256 + 111], 4);
}

TEST(BbsFilesTest, UserFileHeaderPlacesRecordsAtDataStart) {
  UserFile users;
  // The header takes 12 bytes and the block behind it 256, which puts the first record at 268.
  users.header.data_start = 268;
  users.header_block.assign(256, 0xB1);
  for (const char* name : {"Ann", "Bob", "Cy"}) {
    UserRecord record;
    record.primary_name = name;
    record.alternate_name = std::string("The ") + name;
    record.info_line = std::string(name) + " of Salem, OR";
    users.records.push_back(record);
  }
  // Only the third record gets a base, so that bytes outside its fields can be told from zeros.
  users.records[2].base.assign(256, 0x77);
  Bytes bytes = users.Encode();

  ASSERT_EQ(bytes.size(), 268u + 3 * 256);
  EXPECT_EQ(GetU16(&bytes[2]), 256);
  EXPECT_EQ(GetI32(&bytes[4]), 268);
  EXPECT_EQ(bytes[12], 0xB1);
  EXPECT_EQ(bytes[267], 0xB1);
  // Record n starts at data_start + (n - 1) * record_size.
  const std::size_t third = 268 + 2 * 256;
  EXPECT_EQ(Counted(bytes, 268 + 17), "Ann");
  EXPECT_EQ(Counted(bytes, third + 17), "Cy");
  EXPECT_EQ(Counted(bytes, third + 43), "The Cy");
  EXPECT_EQ(Counted(bytes, third + 86), "Cy of Salem, OR");
  EXPECT_EQ(bytes[third + 17 + 1 + 2], 0x77);  // the room after the name keeps the base
  EXPECT_EQ(bytes[third + 255], 0x77);

  // A smaller RecordSize cuts every record; a larger one pads it with zeros.
  users.header.record_size = 100;
  EXPECT_EQ(users.Encode().size(), 268u + 300);
  EXPECT_EQ(Counted(users.Encode(), 268 + 200 + 43), "The Cy");
  users.header.record_size = 300;
  Bytes padded = users.Encode();
  ASSERT_EQ(padded.size(), 268u + 900);
  EXPECT_EQ(padded[268 + 299], 0);
  EXPECT_EQ(Counted(padded, 268 + 300 + 17), "Bob");
}

TEST(BbsFilesTest, AliasFileHasItsBlockWithOrWithoutRecords) {
  AliasFile aliases;
  aliases.header_block.assign(256, 0xB2);
  Bytes empty = aliases.Encode();
  ASSERT_EQ(empty.size(), 268u);
  EXPECT_EQ(GetI32(&empty[4]), 268);
  EXPECT_EQ(empty[12], 0xB2);
  EXPECT_EQ(empty[267], 0xB2);
  aliases.records.push_back({"Windy", 36});
  Bytes one = aliases.Encode();
  // The record size is taken from the header just written, so the check holds for whatever size
  // the alias file uses.
  ASSERT_EQ(one.size(), 268u + GetU16(&one[2]));
  EXPECT_EQ(Counted(one, 268), "Windy");
}

// The generator ---------------------------------------------------------------------------------

class SampleBbsTest : public ::testing::Test {
 protected:
  Bytes File(const char* name) { return ReadBytes(directory_.path() / name); }
  testing_support::TempTree directory_;
};

TEST_F(SampleBbsTest, WritesEveryFileAtItsSizeNamingItsDirectory) {
  // Default options: eight nodes and native paths.
  SampleBbs bbs = WriteSampleBbs(directory_.path(), {});
  EXPECT_TRUE(bbs.warnings.empty());

  Bytes config = File("CONFIG.SL2");
  ASSERT_EQ(config.size(), 6858u);
  const std::int16_t node_count = GetI16(&config[59]);
  EXPECT_EQ(node_count, 8);
  EXPECT_GE(GetI16(&config[61]), 200);
  EXPECT_EQ(config[201], 0) << "ChatDir is empty";
  std::string system_dir = Counted(config, 63), data_dir = Counted(config, 155);
  EXPECT_EQ(system_dir, data_dir);
  ASSERT_FALSE(system_dir.empty());
  // The final separator belongs to the field, because readers append a file name without adding
  // one.
  EXPECT_EQ(system_dir.back(), '/');
  EXPECT_EQ(system_dir[0], '/');
  // Plain concatenation of a directory field and a file name finds the files.
  for (const char* name : {"STATLOG.SL2", "NODES.SL2", "LOG.SL2"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(system_dir + name)) << name;
  }
  for (const char* name : {"USER.SL2", "ALIAS.SL2"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir + name)) << name;
  }
  EXPECT_EQ(File("STATLOG.SL2").size(), 1044u);
  EXPECT_EQ(File("LOG.SL2").size(), 827u);
  // One record more than there are nodes: node n lies at n * 128, and record 0 belongs to no node.
  EXPECT_EQ(File("NODES.SL2").size(), (node_count + 1) * 128u);
  Bytes users = File("USER.SL2");
  ASSERT_GE(users.size(), 12u);
  const std::int32_t data_start = GetI32(&users[4]);
  EXPECT_EQ(GetU16(&users[2]), 256);
  EXPECT_GT(data_start, 12) << "a header block between the header and the records";
  // No part of a record may be left over at the end; 24 users is the least accepted.
  EXPECT_EQ((users.size() - data_start) % 256, 0u);
  EXPECT_GE((users.size() - data_start) / 256, 24u);
  Bytes aliases = File("ALIAS.SL2");
  ASSERT_GE(aliases.size(), 268u);
  EXPECT_EQ((aliases.size() - GetI32(&aliases[4])) % GetU16(&aliases[2]), 0u);
}

TEST_F(SampleBbsTest, FilesAgreeWithEachOther) {
  SampleBbsOptions options;
  WriteSampleBbs(directory_.path(), options);
  Bytes users = File("USER.SL2");
  const std::int32_t data_start = GetI32(&users[4]);
  const int user_count = static_cast<int>((users.size() - data_start) / 256);
  std::set<std::string> call_names;  // the name each user calls in under
  // User numbers start at 1, so user 1 is at data_start itself.
  auto user_field = [&](int user, std::size_t field) {
    return Counted(users, data_start + 256 * (user - 1) + field);
  };
  for (int user = 1; user <= user_count; ++user) {
    EXPECT_FALSE(user_field(user, user_layout::kPrimaryName).empty()) << user;
    EXPECT_FALSE(user_field(user, user_layout::kInfoLine).empty()) << user;
    call_names.insert(user_field(user, user_layout::kPrimaryName));
    call_names.insert(user_field(user, user_layout::kAlternateName));
  }

  // The ring has wrapped: the newest entry is in the middle, every entry names a user, and
  // going back from the newest the calls are older and older, through the wrap.
  Bytes log = File("LOG.SL2");
  const std::int16_t newest = GetI16(&log[0]);
  // Strictly inside the ring, so that the walk below has to pass from entry 1 to entry 75.
  EXPECT_GT(newest, 1);
  EXPECT_LT(newest, 75);
  // Year, month and day come after hour and minute in the entry. Put in front here, they make the
  // tuple comparison follow the order of time.
  auto when = [&](int entry) {
    const std::uint8_t* p = &log[2 + 11 * (entry - 1)];
    return std::make_tuple(p[8], p[9], p[10], p[6], p[7]);  // year, month, day, hour, minute
  };
  EXPECT_EQ(when(newest), std::make_tuple(options.today.year, options.today.month,
                                          options.today.day, options.now.hour, options.now.minute));
  int calls_today = 0;
  for (int i = 0; i < 75; ++i) {
    // Steps back through the ring. With newest 30, i = 29 gives entry 1 and i = 30 gives (30 - 1 -
    // 30 + 75) % 75 + 1 = 75.
    int entry = (newest - 1 - i + 75) % 75 + 1;
    const std::uint8_t* p = &log[2 + 11 * (entry - 1)];
    std::int32_t user = GetI32(p);
    ASSERT_GE(user, 1);
    ASSERT_LE(user, user_count);
    // A non-zero byte means the call was made under the alternate name, so that user must have
    // one.
    if (p[4] != 0) {
      EXPECT_FALSE(user_field(user, user_layout::kAlternateName).empty());
    }
    EXPECT_GE(p[9], 1);
    EXPECT_LE(p[9], 12);
    EXPECT_LT(p[6], 24);
    EXPECT_LT(p[7], 60);
    if (i > 0) {
      // The entry one place on in the ring is the one visited in the turn before, hence the newer
      // call. Two calls in the same minute would fail, as the order is strict.
      EXPECT_LT(when(entry), when((entry % 75) + 1)) << "entry " << entry;
    }
    if (std::get<0>(when(entry)) == options.today.year && p[9] == options.today.month &&
        p[10] == options.today.day) {
      ++calls_today;
    }
  }

  // Some nodes are waiting, the others have a known caller doing a known thing.
  Bytes nodes = File("NODES.SL2");
  // The status values a node may show; the generator must not write others.
  const std::set<int> codes = {0, 1, 2, 3, 4, 5, 6, 7, 50, 51, 52, 53, 99};
  int waiting = 0, busy = 0;
  // Starts at record 1, since record 0 belongs to no node.
  for (int node = 1; node <= 8; ++node) {
    std::string name = Counted(nodes, node * 128 + 81);
    EXPECT_EQ(codes.count(nodes[node * 128 + 111]), 1u) << node;
    if (name.empty()) {
      ++waiting;
    } else {
      ++busy;
      // A busy node must show a name some user calls under, either the primary or the alternate
      // one.
      EXPECT_EQ(call_names.count(name), 1u) << name;
    }
  }
  EXPECT_GE(waiting, 2);
  EXPECT_GE(busy, 4);

  // Counters grow with the length of their period; today's calls are the log's.
  Bytes stat = File("STATLOG.SL2");
  for (int group = 1; group <= 6; ++group) {
    // The four counters of a group are 4 bytes apart: today, last session, last reset,
    // installation. Each period contains the one before, so the values can't fall from left to
    // right; the two longest must even be larger.
    std::int32_t today = GetI32(&stat[statlog_layout::CounterOffset(group, 0)]);
    std::int32_t session = GetI32(&stat[statlog_layout::CounterOffset(group, 4)]);
    std::int32_t reset = GetI32(&stat[statlog_layout::CounterOffset(group, 8)]);
    std::int32_t install = GetI32(&stat[statlog_layout::CounterOffset(group, 12)]);
    EXPECT_LE(0, today) << group;
    EXPECT_LE(today, session) << group;
    EXPECT_LT(session, reset) << group;
    EXPECT_LT(reset, install) << group;
  }
  // Group 1's counter for today must equal the number of ring entries dated today. This can only
  // hold while a day's calls fit into the 75 entries.
  EXPECT_EQ(GetI32(&stat[20]), calls_today);
  // The bytes a rewrite must keep are there to be seen.
  for (std::size_t offset : {0, 1, 2, 12, 13}) EXPECT_NE(stat[offset], 0) << offset;
  // 116 = 20 + 6 * 16 is where the groups that are not shown begin; they reach to the end of the
  // file.
  for (std::size_t offset = 116; offset < 1044; offset += 4) {
    EXPECT_NE(GetI32(&stat[offset]), 0) << offset;
  }
  EXPECT_GT(calls_today, 0);
}

TEST_F(SampleBbsTest, IniHoldsTheDefaultColoursInCrLfLines) {
  WriteSampleBbs(directory_.path(), {});
  Bytes ini = File("orvane.ini");
  std::string text(ini.begin(), ini.end());
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r') << "line feed alone at " << i;
    }
  }
  // Each text starts with the line end before it, so a key counts only at the very start of a line
  // and one behind a comment sign is not found.
  for (const char* line : {"\r\n[Colors]\r\nBackground=1\r\nLines=15\r\nText=15\r\n",
                           "\r\n[General]\r\n", "\r\nRefresh=10\r\n", "\r\n[Files]\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("\r\nStatFile="), std::string::npos) << "paths only as comments";
}

TEST_F(SampleBbsTest, TheViewerReadsTheIniAsTheDefaults) {
  // Builds the contents in memory only. The INI then goes into a fake file service, so the
  // viewer's own reader is tested without touching the disk.
  SampleBbs bbs = MakeSampleBbs("/bbs/", {});
  testing_support::FakeFileService files;
  files.AddFile("orvane.ini", Bytes(bbs.ini.begin(), bbs.ini.end()));
  testing_support::ScopedProgram services({.files = &files});
  struct Case {
    const char *section, *key, *value;
  };
  for (const Case& c : {Case{"Colors", "Background", "1"}, Case{"Colors", "Lines", "15"},
                        Case{"Colors", "Text", "15"}, Case{"General", "Refresh", "10"}}) {
    platform::CountedString value;
    EXPECT_TRUE(viewer::ReadIniValue("orvane.ini", c.section, c.key, value)) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
  for (const char* key : {"StatFile", "NodeFile", "CallFile"}) {
    platform::CountedString value;
    // The path keys must count as absent, not as present with an empty value.
    EXPECT_FALSE(viewer::ReadIniValue("orvane.ini", "Files", key, value)) << key;
  }
}

TEST_F(SampleBbsTest, TheViewerReadsTheRefreshAskedFor) {
  SampleBbsOptions options;
  options.refresh_seconds = 2;
  SampleBbs bbs = MakeSampleBbs("/bbs/", options);
  testing_support::FakeFileService files;
  files.AddFile("orvane.ini", Bytes(bbs.ini.begin(), bbs.ini.end()));
  testing_support::ScopedProgram services({.files = &files});
  platform::CountedString value;
  EXPECT_TRUE(viewer::ReadIniValue("orvane.ini", "General", "Refresh", value));
  EXPECT_EQ(value, "2");
}

TEST_F(SampleBbsTest, SameSeedSameBytesOtherSeedOtherBoard) {
  SampleBbsOptions options;
  options.seed = 7;
  WriteSampleBbs(directory_.path() / "a", options);
  WriteSampleBbs(directory_.path() / "b", options);
  options.seed = 8;
  WriteSampleBbs(directory_.path() / "c", options);
  // CONFIG.SL2 is left out, since it names its own directory and so differs between a and b even
  // with the same seed.
  for (const char* name : {"STATLOG.SL2", "LOG.SL2", "NODES.SL2", "USER.SL2", "ALIAS.SL2"}) {
    EXPECT_EQ(ReadBytes(directory_.path() / "a" / name), ReadBytes(directory_.path() / "b" / name))
        << name;
  }
  // One differing file is enough to show that the seed has an effect.
  EXPECT_NE(ReadBytes(directory_.path() / "a" / "LOG.SL2"),
            ReadBytes(directory_.path() / "c" / "LOG.SL2"));
}

TEST_F(SampleBbsTest, NodeCountOption) {
  // 0 is the smallest board: NODES.SL2 still holds its record 0, 128 bytes in all.
  for (int count : {0, 1, 19, 25}) {
    SampleBbsOptions options;
    options.node_count = count;
    std::filesystem::path dir = directory_.path() / std::to_string(count);
    SampleBbs bbs = WriteSampleBbs(dir, options);
    Bytes config = ReadBytes(dir / "CONFIG.SL2");
    EXPECT_EQ(GetI16(&config[59]), count);
    EXPECT_EQ(ReadBytes(dir / "NODES.SL2").size(), (count + 1) * 128u);
    for (const CallLogEntry& entry : bbs.call_log.entries) {
      // The calls name a node as well. Without any nodes the limit is 1, as a call may still carry
      // node 1.
      EXPECT_LE(entry.spare, std::max(count, 1)) << "the node of a call";
    }
  }
}

TEST_F(SampleBbsTest, DosPathsNameTheDirectoryOnDriveC) {
  SampleBbsOptions options;
  options.dos_paths = true;
  // The last part of the path gives the DOS name: "bbs" becomes C:\BBS\, whatever directories lie
  // above it.
  std::filesystem::path dir = directory_.path() / "bbs";
  WriteSampleBbs(dir, options);
  for (const char* name :
       {"config.sl2", "statlog.sl2", "log.sl2", "nodes.sl2", "user.sl2", "alias.sl2"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
  }
  // The lower-case names replace the upper-case ones; on a file system that tells them apart only
  // one set may exist.
  EXPECT_FALSE(std::filesystem::exists(dir / "CONFIG.SL2"));
  Bytes config = ReadBytes(dir / "config.sl2");
  EXPECT_EQ(Counted(config, 63), "C:\\BBS\\");
  EXPECT_EQ(Counted(config, 155), "C:\\BBS\\");
}

TEST_F(SampleBbsTest, DirectoryTooLongForDataDirIsLeftEmptyWithAWarning) {
  std::filesystem::path dir = directory_.path() / std::string(40, 'x');
  // The length of the temporary directory depends on the machine, so the test first makes sure the
  // path lies between the two limits: over DataDir's 45 characters, within SystemDir's 91.
  ASSERT_GT(dir.string().size() + 1, 45u);
  ASSERT_LE(dir.string().size() + 1, 91u);
  SampleBbs bbs = WriteSampleBbs(dir, {});
  Bytes config = ReadBytes(dir / "CONFIG.SL2");
  // The field is left empty and not cut to 45 characters, because a cut path would name a
  // different directory.
  EXPECT_EQ(config[155], 0);
  EXPECT_EQ(Counted(config, 63), dir.string() + "/");  // SystemDir has room for it
  ASSERT_EQ(bbs.warnings.size(), 1u);
  EXPECT_NE(bbs.warnings[0].find("DataDir"), std::string::npos);
}

TEST_F(SampleBbsTest, NeverWritesOverARealBoardUnlessForced) {
  WriteSampleBbs(directory_.path(), {});
  WriteSampleBbs(directory_.path(), {});  // its own sample: written again
  // A configuration encoded without the generator, so IsSampleConfig must not take it for a
  // sample.
  ConfigFile real;
  real.system_dir = "C:\\SLBBS\\";
  {
    // The inner block closes the stream, so the bytes are in the file before anything reads it
    // back.
    std::ofstream out(directory_.path() / "CONFIG.SL2", std::ios::binary);
    Bytes bytes = real.Encode();
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  Bytes stat = File("STATLOG.SL2");
  // Changes one byte, so that a STATLOG.SL2 written again by the generator would differ from what
  // is kept here.
  stat[20] ^= 0xFF;
  {
    std::ofstream out(directory_.path() / "STATLOG.SL2", std::ios::binary);
    out.write(reinterpret_cast<const char*>(stat.data()), stat.size());
  }
  // The refusal must come before the first write: both files are compared afterwards and have to
  // be unchanged, not just the configuration.
  EXPECT_THROW(WriteSampleBbs(directory_.path(), {}), std::runtime_error);
  EXPECT_EQ(File("CONFIG.SL2"), real.Encode());
  EXPECT_EQ(File("STATLOG.SL2"), stat);
  SampleBbsOptions force;
  force.force = true;
  WriteSampleBbs(directory_.path(), force);
  EXPECT_TRUE(IsSampleConfig(File("CONFIG.SL2")));
}

TEST(StepBackTest, CrossesDaysMonthsYearsAndLeapDays) {
  struct Case {
    PackedDate date;
    PackedTime time;
    int minutes;
    PackedDate want_date;
    PackedTime want_time;
  };
  // Years have two digits, so stepping back from 0 gives 99. Year 96 is a leap year and March 1
  // leads to February 29. Negative minutes go forward: -60 from 23:30 on December 31 of 99 gives
  // 0:30 on January 1 of year 0.
  const Case cases[] = {
      {{95, 11, 18}, {21, 47}, 50, {95, 11, 18}, {20, 57}},
      {{95, 11, 18}, {0, 10}, 11, {95, 11, 17}, {23, 59}},
      {{96, 3, 1}, {0, 0}, 1, {96, 2, 29}, {23, 59}},
      {{0, 1, 1}, {0, 30}, 60, {99, 12, 31}, {23, 30}},
      {{99, 12, 31}, {23, 30}, -60, {0, 1, 1}, {0, 30}},
  };
  for (const Case& c : cases) {
    // StepBack changes its arguments in place, so it works on copies and the case keeps its input.
    PackedDate date = c.date;
    PackedTime time = c.time;
    StepBack(date, time, c.minutes);
    EXPECT_EQ(date, c.want_date) << c.minutes;
    EXPECT_EQ(time, c.want_time) << c.minutes;
  }
}

}  // namespace
