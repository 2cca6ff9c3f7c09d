// The library over the real POSIX services, beside a second process that plays another node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "bbslib/bbs_config.h"
#include "bbslib/library_start.h"
#include "bbslib/multitasker.h"
#include "bbslib/record_cache.h"
#include "bbslib/shared_file.h"
#include "bbslib/user_files.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/file_object.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_heap.h"
#include "platform/posix/posix_host.h"
#include "tests/support/bbs_images.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_program.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ConfigFields;
using testing_support::ConfigImage;
using testing_support::HelperPath;
using testing_support::RecordImage;
using testing_support::SharedFileImage;
using testing_support::TempTree;

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Measured on the steady clock, so a change of the system time during a wait cannot distort the
// result.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The order of the members matters. The file service asks tree_ for its root, so the tree comes
// first; services_ follows the four services it installs and is therefore destroyed before them,
// while its reset can still call them. The drive letter is ignored: whatever the drive, its root
// is the tree.
class LibraryOnRealFilesTest : public ::testing::Test {
 protected:
  // Under /tmp, so that an unprivileged child can reach the tree.
  LibraryOnRealFilesTest() : tree_("/tmp"), files_([this](char) { return tree_.root(); }) {}

  void SetUp() override {
    chmod(tree_.root().c_str(), 0755);
    ConfigFields fields;
    fields.node_count = 2;
    fields.data_dir = "C:\\BBS\\DATA\\";
    tree_.Write("BBS/CONFIG.SL2", Text(ConfigImage(fields)));
    // A header of 1024 bytes and five records of 256, so record n starts at 1024 + (n - 1) * 256.
    // The offsets in the tests below rest on this.
    tree_.Write("BBS/DATA/USER.SL2", Text(SharedFileImage(256, 1024, 5)));
    tree_.Write("BBS/DATA/ALIAS.SL2", Text(SharedFileImage(64, 268, 1)));
    // Runs after the members are built, so the library starts on the real services and with SLBBS
    // set.
    bbslib::StartLibrary();
  }
  void OpenBoard() {
    ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
    // The configuration record stays in memory after its file is closed, and opening the user
    // files needs no more than that.
    bbslib::CloseBbsFiles();
    ASSERT_TRUE(bbslib::OpenUserFiles());
  }
  std::string UserFile() const { return tree_ / "BBS/DATA/USER.SL2"; }
  // Judges by the cursor: one still at row 1, column 1 is taken to mean that no message was
  // written.
  bool ScreenEmpty() const {
    return platform::TheConsole().CursorRow() == 1 && platform::TheConsole().CursorColumn() == 1;
  }

  TempTree tree_;
  platform::posix::PosixFileService files_;
  platform::posix::PosixClock clock_;
  platform::posix::PosixHost host_;
  platform::posix::PosixHeap heap_;
  testing_support::ScopedProgram services_{
      {.clock = &clock_, .files = &files_, .host = &host_, .heap = &heap_}};
  testing_support::ScopedEnvironment home_{"SLBBS", "C:\\BBS"};
};

TEST_F(LibraryOnRealFilesTest, ReadWaitsWhileAnotherNodeHoldsTheRecordLocked) {
  OpenBoard();
  // Record 3 lies behind the header and two records, at 1024 + 512 = 1536.
  const int offset = 1024 + 2 * 256;
  ChildProcess node(
      {HelperPath("other_node"), "hold", UserFile(), std::to_string(offset), "256", "1000"});
  // The child holds the lock once it has said so. Starting the clock earlier could let the read
  // slip in before the lock, and the wait would not be tested.
  ASSERT_EQ(node.ReadLine(), "locked");
  auto start = std::chrono::steady_clock::now();
  bbslib::UserRecordBuffer buffer;
  bbslib::ReadUserRecord(buffer, 3);
  EXPECT_GE(SecondsSince(start), 0.4);  // at least one pause of 9 ticks
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end()), RecordImage(3, 256));
  // The refused attempts during the wait must not leave an error behind once the read has
  // succeeded.
  EXPECT_EQ(bbslib::LastIoError(), 0);
  EXPECT_TRUE(ScreenEmpty());
  EXPECT_EQ(node.ReadLine(), "released");
  EXPECT_EQ(node.Finish(), 0);
  bbslib::CloseUserFiles();
}

TEST_F(LibraryOnRealFilesTest, HeaderLockAndCacheWaitForAnotherNodesHeaderLock) {
  OpenBoard();
  ASSERT_TRUE(bbslib::Multinode());
  bbslib::SharedFile& user = bbslib::UserFiles().UserFile;
  {
    // Locks the 12 bytes of the header that the cache wants. The inner scope ends this child
    // before the probe below, so the lock the probe meets can only be the one taken here.
    ChildProcess node({HelperPath("other_node"), "hold", UserFile(), "0", "12", "1000"});
    ASSERT_EQ(node.ReadLine(), "locked");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bbslib::EnableCache(user, 4));
    EXPECT_GE(SecondsSince(start), 0.4);
    EXPECT_EQ(node.ReadLine(), "released");
    EXPECT_EQ(node.Finish(), 0);
  }
  // Now ours: another node cannot have it.
  ChildProcess probe({HelperPath("lock_holder"), "probe", UserFile(), "ofd", "0", "12"});
  // The probing is done by a second process, which sees the lock as another node would.
  EXPECT_EQ(probe.ReadLine(), "locked");
  probe.Finish();

  bbslib::UserRecordBuffer buffer;
  bbslib::ReadUserRecord(buffer, 2);  // reads records 2 to 5 ahead
  // Records 2 to 5 are the last four of the file, so the read-ahead just fills the cache of four.
  EXPECT_EQ(user.cache.CacheCount, 4);
  buffer.fill(0x5C);
  // Changes record 4 in the cache. The file is examined after the close, when the dirty record has
  // been written back.
  bbslib::WriteCachedRecord(user, 4, buffer.data());
  bbslib::CloseUserFiles();  // writes the dirty record back and gives up the lock
  // Record 4 starts at 1024 + 3 * 256 = 1792, and all its 256 bytes must be the new value.
  EXPECT_EQ(tree_.Read("BBS/DATA/USER.SL2").substr(1024 + 3 * 256, 256), std::string(256, 0x5C));
  ChildProcess again({HelperPath("lock_holder"), "probe", UserFile(), "ofd", "0", "12"});
  EXPECT_EQ(again.ReadLine(), "free");
  again.Finish();
  EXPECT_TRUE(ScreenEmpty());
}

TEST_F(LibraryOnRealFilesTest, RecordAddedByAnotherNodeIsReadAsItStands) {
  OpenBoard();
  // Appended after the board was opened with five records, so record 6 lies past the end that the
  // library first saw.
  ChildProcess node({HelperPath("other_node"), "append", UserFile(), "256", "171"});
  ASSERT_EQ(node.ReadLine(), "appended");
  EXPECT_EQ(node.Finish(), 0);
  bbslib::UserRecordBuffer buffer;
  bbslib::ReadUserRecord(buffer, 6);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end()),
            std::vector<std::uint8_t>(256, 171));
  // The count has to follow the file as it is now, not as it was at the open.
  EXPECT_EQ(bbslib::RecordCount(bbslib::UserFiles().UserFile), 6);
  EXPECT_TRUE(ScreenEmpty());
  bbslib::CloseUserFiles();
  // 1024 + 1536 = 2560 bytes: closing neither cuts off the other node's record nor adds to it.
  EXPECT_EQ(tree_.Read("BBS/DATA/USER.SL2").size(), 1024u + 6 * 256);
}

TEST_F(LibraryOnRealFilesTest, FilesAnUnprivilegedUserMayOnlyReadAreOpenedForReading) {
  // Readable by all, writable by root alone: the shared open mode asks for write access as well,
  // and is refused; the files are opened for reading only instead and read as ever.
  for (const char* name : {"BBS/CONFIG.SL2", "BBS/DATA/USER.SL2", "BBS/DATA/ALIAS.SL2"})
    ASSERT_EQ(chmod((tree_ / name).c_str(), 0444), 0);
  // The function run in the child just collects its findings as numbers; the comparison is made
  // here, where a failure counts for this test.
  std::vector<std::uint32_t> results = testing_support::RunInChild(
      [] {
        bbslib::UserFilesState& users = bbslib::UserFiles();
        bool config_opened = bbslib::OpenBbsConfig(bbslib::kOpenConfig);
        bool config_reading = bbslib::BbsConfigModule().config_file.ForReadingOnly();
        std::uint32_t node_count = static_cast<std::uint32_t>(bbslib::BbsConfig().NodeCount());
        bbslib::CloseBbsFiles();
        bool users_opened = bbslib::OpenUserFiles();
        bbslib::UserRecordBuffer record;
        bbslib::ReadUserRecord(record, 5);
        std::uint32_t code = bbslib::LastIoError();
        auto row = static_cast<std::uint32_t>(platform::TheConsole().CursorRow());
        return std::vector<std::uint32_t>{config_opened,
                                          config_reading,
                                          node_count,
                                          users_opened,
                                          users.UserFile.file.ForReadingOnly(),
                                          users.AliasFile.IsOpen,
                                          users.AliasFile.file.ForReadingOnly(),
                                          std::vector<std::uint8_t>(record.begin(), record.end()) ==
                                              RecordImage(5, record.size()),
                                          code,
                                          row};
      },
      /*unprivileged=*/true);
  // The 2 is the node count, the 0 the last I/O error and the final 1 the cursor row of an empty
  // screen. The other ones are flags that must be true.
  EXPECT_EQ(results, (std::vector<std::uint32_t>{1, 1, 2, 1, 1, 1, 1, 1, 0, 1}));
}

// A program that only reads, on a multinode board: every file opened for reading, and the one
// lock a reader takes (a record cache's header lock) a read lock, which keeps no other reader
// out and no node's lock of its own records either.
TEST_F(LibraryOnRealFilesTest, AProgramThatOnlyReadsTakesNoWriteLock) {
  // A guard object, so that the mode is switched off again even when an ASSERT leaves the test
  // early; otherwise later tests would open their files for reading too.
  struct ReadingOnly {
    ReadingOnly() { bbslib::UseReadAccessOnly(); }
    ~ReadingOnly() { bbslib::UseReadAccessOnly(false); }
  } reading_only;
  bbslib::StartLibrary();  // the mode holds across a start-up
  EXPECT_EQ(platform::FileMode(), platform::dos::kSharedRead);
  OpenBoard();
  ASSERT_TRUE(bbslib::Multinode());
  bbslib::SharedFile& users = bbslib::UserFiles().UserFile;
  EXPECT_TRUE(users.file.ForReadingOnly());
  // On a multinode board the cache takes the header lock, so this must succeed on a file opened
  // for reading.
  ASSERT_TRUE(bbslib::EnableCache(users, 4));
  bbslib::UserRecordBuffer record;
  bbslib::ReadUserRecord(record, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()), RecordImage(2, record.size()));

  // Two more handles on the same file play the other nodes, one that reads and one that writes.
  std::uint16_t reader = 0, writer = 0;
  ASSERT_EQ(files_.Open("C:\\BBS\\DATA\\USER.SL2", platform::dos::kSharedRead, reader), 0);
  ASSERT_EQ(files_.Open("C:\\BBS\\DATA\\USER.SL2", platform::dos::kSharedReadWrite, writer), 0);
  // The header is held (a writer is kept off it), but only as a reader holds it.
  EXPECT_TRUE(files_.RegionBusy(writer, 0, 12, platform::RegionUse::Write));
  EXPECT_FALSE(files_.RegionBusy(reader, 0, 12, platform::RegionUse::Read));
  // A second reader gets the header lock while the cache still holds its own, which two write
  // locks would not allow.
  EXPECT_EQ(files_.LockRegionOnce(platform::dos::kLock, reader, 0, 12), 0);
  EXPECT_EQ(files_.LockRegionOnce(platform::dos::kUnlock, reader, 0, 12), 0);
  // A node locks and writes its own records meanwhile.
  EXPECT_EQ(files_.LockRegionOnce(platform::dos::kLock, writer, 1024, 256), 0);
  // Bytes 1024 to 1279 are record 1, clear of the header's bytes 0 to 11, so the cache's lock does
  // not stand in the way.
  EXPECT_EQ(files_.LockRegionOnce(platform::dos::kUnlock, writer, 1024, 256), 0);
  files_.Close(reader);
  files_.Close(writer);

  bbslib::CloseUserFiles();
  EXPECT_TRUE(ScreenEmpty());
  // The whole file is compared after the close, so a header or record written back by mistake
  // would show.
  EXPECT_EQ(tree_.Read("BBS/DATA/USER.SL2"), Text(SharedFileImage(256, 1024, 5)));
}

}  // namespace
