/*
 * Checks how OpenBbsConfig opens the node and chat files beside the configuration. The
 * configuration image names the directories and the number of nodes; both files need records 0 to
 * node_count, 128 bytes each for nodes and 512 for chat, and a short file is filled up with zero
 * records. If a requested file cannot be opened or made, the call returns false and what was
 * already open is closed again. Tests put file images into a fake machine, open them, then compare
 * handles, bytes and recorded calls; the open flags and the node buffer are shared library state.
 */
#include "bbslib/node_chat_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bbslib/bbs_config.h"
#include "platform/dos_files.h"
#include "tests/support/bbs_images.h"
#include "tests/support/fake_machine.h"
#include "tests/support/scoped_environment.h"

namespace {

using testing_support::ConfigFields;
using testing_support::ConfigImage;
using testing_support::FileCall;
using testing_support::FileFault;
using testing_support::FileOp;
using testing_support::RecordImage;
using testing_support::ScopedEnvironment;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDataDir = "C:\\BBS\\DATA\\";
constexpr const char* kNodes = "C:\\BBS\\DATA\\NODES.SL2";

// `records` recognisable 128-byte node records, record n at n * 128.
Bytes NodeFileImage(int records, std::size_t extra_bytes = 0) {
  Bytes bytes;
  for (int n = 0; n < records; ++n) {
    Bytes record = RecordImage(n, 128);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  // Fewer than 128 extra bytes make a partial last record; 0x77 lets a test see whether it was
  // overwritten.
  bytes.resize(bytes.size() + extra_bytes, 0x77);
  return bytes;
}

class NodeChatFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.StartLibrary();
    // Four nodes need five records, since record 0 counts too: 5 * 128 = 640 bytes of nodes and 5
    // * 512 = 2560 of chat.
    fields_.node_count = 4;
    fields_.node_number = 2;
    fields_.data_dir = kDataDir;
  }
  // Takes fields_ as they are now, so a test changes them before calling this.
  void AddConfig() { machine_.files.AddFile("CONFIG.SL2", ConfigImage(fields_)); }
  // Besides collecting the offsets, it checks that each write to the file is exactly one record
  // long.
  std::vector<std::int64_t> WriteOffsets(const std::string& path) const {
    std::vector<std::int64_t> offsets;
    for (const FileCall& call : machine_.files.CallsOf(FileOp::Write)) {
      if (call.path != path) continue;
      offsets.push_back(call.offset);
      EXPECT_EQ(call.count, path.ends_with("NODES.SL2") ? 128u : 512u);
    }
    return offsets;
  }

  testing_support::FakeMachine machine_;
  ConfigFields fields_;
  // SLBBS is kept unset while a test runs, because the tests expect the home directory's files
  // under their bare names.
  ScopedEnvironment no_home_{"SLBBS", std::nullopt};
};

TEST_F(NodeChatFilesTest, NodeFileIsExtendedSoThatEveryNodeHasARecord) {
  struct Case {
    Bytes image;
    std::vector<std::int64_t> written;
  };
  // Three records end at 384, so records 3 and 4 are added. 300 bytes hold 300 / 128 = 2 whole
  // records, so writing starts at 256. Five records are enough, and seven are left alone, not cut.
  const Case cases[] = {
      {NodeFileImage(3), {384, 512}},
      {NodeFileImage(2, 44), {256, 384, 512}},  // 300 bytes: the partial record is overwritten
      {NodeFileImage(5), {}},
      {NodeFileImage(7), {}},
  };
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    fresh.files.AddFile("CONFIG.SL2", ConfigImage(fields_));
    fresh.files.AddFile(kNodes, c.image);
    ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenNodes));
    std::vector<std::int64_t> written;
    for (const FileCall& call : fresh.files.CallsOf(FileOp::Write)) written.push_back(call.offset);
    EXPECT_EQ(written, c.written) << c.image.size();
    const Bytes& bytes = fresh.files.Bytes(kNodes);
    EXPECT_EQ(bytes.size(), std::max<std::size_t>(c.image.size(), 5 * 128));
    for (std::int64_t offset : c.written)
      EXPECT_EQ(Bytes(bytes.begin() + offset, bytes.begin() + offset + 128), Bytes(128, 0));
    // The node's own record, number 2, is loaded (after the extension).
    bool node_written = std::find(c.written.begin(), c.written.end(), 256) != c.written.end();
    // Record 2 starts at 2 * 128 = 256. Only the 300-byte file has that record rewritten, so there
    // the buffer must hold zeros and not the partial bytes.
    EXPECT_EQ(Bytes(bbslib::NodeBuffer().begin(), bbslib::NodeBuffer().end()),
              node_written ? Bytes(128, 0) : RecordImage(2, 128));
    EXPECT_TRUE(bbslib::BbsConfigModule().NodesOpen);
    EXPECT_EQ(bbslib::NodeRecordCount(), std::max<std::int32_t>(5, c.image.size() / 128));
    bbslib::CloseBbsFiles();
    EXPECT_EQ(fresh.files.OpenHandleCount(), 0);
  }
}

TEST_F(NodeChatFilesTest, NodeFileNotInDataDirIsLookedForInTheHomeDirectory) {
  AddConfig();
  machine_.files.AddFile("NODES.SL2", NodeFileImage(5));
  ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenNodes));
  std::vector<std::string> opened;
  for (const FileCall& call : machine_.files.CallsOf(FileOp::Open)) opened.push_back(call.path);
  // Failed opens are recorded too: the data directory is tried first and the home directory
  // second.
  EXPECT_EQ(opened, (std::vector<std::string>{"CONFIG.SL2", kNodes, "NODES.SL2"}));
  EXPECT_TRUE(machine_.files.CallsOf(FileOp::Create).empty());
}

// A missing node file is not created, unlike a missing chat file.
TEST_F(NodeChatFilesTest, MissingNodeFileFailsTheCallAndClosesEverything) {
  AddConfig();
  EXPECT_FALSE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenNodes | bbslib::kOpenChat));
  EXPECT_FALSE(machine_.files.Exists("NODES.SL2"));
  EXPECT_FALSE(machine_.files.Exists(std::string(kDataDir) + "CHAT.SL2"));  // not tried
  EXPECT_FALSE(bbslib::BbsConfigModule().ConfigOpen);
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
  EXPECT_TRUE(machine_.Screen().empty());
}

TEST_F(NodeChatFilesTest, NodeNumberBeyondTheFileIsAShortRead) {
  // The file already has the five records that four nodes need, so it is not extended, and record
  // 9 at 9 * 128 = 1152 lies past its 640 bytes. This ends the program with code 2 instead of
  // returning false.
  fields_.node_number = 9;
  AddConfig();
  machine_.files.AddFile(kNodes, NodeFileImage(5));
  EXPECT_EQ(machine_.Run([] { bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenNodes); }),
            2);
  EXPECT_EQ(machine_.Screen()[0], std::string("READ Error 100 on file ") + kNodes);
}

TEST_F(NodeChatFilesTest, MissingChatFileIsCreatedWithARecordForEveryNode) {
  struct Case {
    std::string chat_dir, path;
  };
  // An empty chat directory in the configuration means the data directory.
  const Case cases[] = {{"C:\\BBS\\CHAT\\", "C:\\BBS\\CHAT\\CHAT.SL2"},
                        {"", "C:\\BBS\\DATA\\CHAT.SL2"}};
  for (const Case& c : cases) {
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    fields_.chat_dir = c.chat_dir;
    fresh.files.AddFile("CONFIG.SL2", ConfigImage(fields_));
    // Only the parent directory is set up, by cutting the path at its last backslash, so the file
    // can be created but is not there yet.
    fresh.files.AddDirectory(c.path.substr(0, c.path.rfind('\\')));
    ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenChat));
    ASSERT_TRUE(fresh.files.Exists(c.path)) << c.path;
    EXPECT_EQ(fresh.files.Bytes(c.path), Bytes(5 * 512, 0));
    auto creates = fresh.files.CallsOf(FileOp::Create);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].path, c.path);
    EXPECT_TRUE(bbslib::BbsConfigModule().ChatOpen);
    EXPECT_EQ(bbslib::ChatRecordCount(), 5);
  }
}

TEST_F(NodeChatFilesTest, ShortChatFileIsExtendedFromItsLastWholeRecord) {
  AddConfig();
  const std::string chat = std::string(kDataDir) + "CHAT.SL2";
  // 1124 bytes hold two whole records, so the 100 bytes left over are overwritten from 1024 on;
  // byte 0 still being 0x99 shows that existing records were kept.
  machine_.files.AddFile(chat, Bytes(2 * 512 + 100, 0x99));
  ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenChat));
  EXPECT_EQ(WriteOffsets(chat), (std::vector<std::int64_t>{1024, 1536, 2048}));
  EXPECT_EQ(machine_.files.Bytes(chat).size(), 5u * 512);
  EXPECT_EQ(machine_.files.Bytes(chat)[0], 0x99);
}

TEST_F(NodeChatFilesTest, ChatFileThatExistsButCannotBeOpenedIsNeverEmptied) {
  AddConfig();
  const std::string chat = std::string(kDataDir) + "CHAT.SL2";
  machine_.files.AddFile(chat, Bytes(5 * 512, 0x99));
  // The fault is tied to the chat path, so the configuration still opens. Creating a file empties
  // an existing one, so an open that fails for another reason than a missing file must not lead to
  // a create.
  machine_.files.Inject(FileFault{FileOp::Open, platform::dos::kAccessDenied, 1, 0, chat});
  EXPECT_FALSE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenChat));
  EXPECT_TRUE(machine_.files.CallsOf(FileOp::Create).empty());
  EXPECT_EQ(machine_.files.Bytes(chat), Bytes(5 * 512, 0x99));
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
}

TEST_F(NodeChatFilesTest, ChatFileThatCannotBeCreatedFailsTheCall) {
  AddConfig();
  // The node file opens before the chat file fails, so this also covers closing it again.
  machine_.files.AddFile(kNodes, NodeFileImage(5));
  machine_.files.Inject(FileFault{FileOp::Create, platform::dos::kPathNotFound});
  EXPECT_FALSE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenNodes | bbslib::kOpenChat));
  const bbslib::BbsConfigState& state = bbslib::BbsConfigModule();
  EXPECT_FALSE(state.ConfigOpen || state.NodesOpen || state.ChatOpen);
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
  EXPECT_TRUE(machine_.Screen().empty());
}

TEST_F(NodeChatFilesTest, AllThreeOpenTogetherAndCloseTogether) {
  AddConfig();
  machine_.files.AddFile(kNodes, NodeFileImage(5));
  ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenNodes | bbslib::kOpenChat));
  EXPECT_EQ(machine_.files.OpenHandleCount(), 3);
  bbslib::NodeRecordBuffer record;
  record.fill(0x42);
  bbslib::WriteNodeRecord(record, 4);
  bbslib::NodeRecordBuffer back;
  bbslib::ReadNodeRecord(back, 4);
  EXPECT_EQ(back, record);
  machine_.files.Inject(FileFault{FileOp::Close, platform::dos::kInvalidHandle, -1});
  bbslib::CloseBbsFiles();  // errors of the closes are ignored
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
  const bbslib::BbsConfigState& state = bbslib::BbsConfigModule();
  EXPECT_FALSE(state.ConfigOpen || state.NodesOpen || state.ChatOpen);
}

// Files that may only be read (a program that only reads, or the fake's read-only
// attribute): whole ones open and read; one that lacks records, or a chat file that is not
// there, fails the call as a file that cannot be opened does, and nothing is written or made.
TEST_F(NodeChatFilesTest, FilesThatMayOnlyBeReadAreNeverExtendedOrCreated) {
  const std::string chat = std::string(kDataDir) + "CHAT.SL2";
  struct Case {
    const char* what;
    // Picks one of the two ways to forbid writing: the library's own switch when true, the files'
    // read-only attribute when false.
    bool program_reads_only;
    int node_records, chat_records;  // -1: no chat file
    bool opened;
  };
  const Case cases[] = {
      {"whole files, a program that only reads", true, 5, 5, true},
      {"whole files the account may only read", false, 5, 5, true},
      {"a node file short of a record", true, 4, 5, false},
      {"a node file short of a record, read-only", false, 4, 5, false},
      {"a chat file short of a record", true, 5, 4, false},
      {"a chat file short of a record, read-only", false, 5, 4, false},
      {"no chat file, a program that only reads", true, 5, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::FakeMachine fresh;
    fresh.StartLibrary();
    // The switch is library-wide, so the destructor turns it off at the end of each case, also
    // when the case is left early.
    struct ReadingOnly {
      explicit ReadingOnly(bool only) { bbslib::UseReadAccessOnly(only); }
      ~ReadingOnly() { bbslib::UseReadAccessOnly(false); }
    } reading_only(c.program_reads_only);
    const std::uint8_t attributes =
        platform::dos::kArchive | (c.program_reads_only ? 0 : platform::dos::kReadOnly);
    fresh.files.AddFile("CONFIG.SL2", ConfigImage(fields_), attributes);
    fresh.files.AddFile(kNodes, NodeFileImage(c.node_records), attributes);
    // Without this condition, -1 * 512u would wrap to a huge size.
    if (c.chat_records >= 0)
      fresh.files.AddFile(chat, Bytes(c.chat_records * 512u, 0x99), attributes);
    const Bytes nodes_before = fresh.files.Bytes(kNodes);

    EXPECT_EQ(bbslib::OpenBbsConfig(bbslib::kOpenConfig | bbslib::kOpenNodes | bbslib::kOpenChat),
              c.opened);
    if (c.opened) {
      bbslib::NodeRecordBuffer record;
      bbslib::ReadNodeRecord(record, 3);
      EXPECT_EQ(Bytes(record.begin(), record.end()), RecordImage(3, 128));
    }
    bbslib::CloseBbsFiles();
    // Read access is expected from the first open, also when only the attribute forbids writing;
    // there is no attempt at write access before it.
    for (const FileCall& open : fresh.files.CallsOf(FileOp::Open))
      EXPECT_EQ(open.detail, platform::dos::kSharedRead) << open.path;
    EXPECT_TRUE(fresh.files.CallsOf(FileOp::Write).empty());
    EXPECT_TRUE(fresh.files.CallsOf(FileOp::Create).empty());
    EXPECT_EQ(fresh.files.Bytes(kNodes), nodes_before);
    EXPECT_EQ(fresh.files.Exists(chat), c.chat_records >= 0);
    EXPECT_EQ(fresh.files.OpenHandleCount(), 0);
    EXPECT_TRUE(fresh.Screen().empty());
  }
}

}  // namespace
