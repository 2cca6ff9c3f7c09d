// Region locks against a real second process: a BBS node under a DOS emulator takes classic
// POSIX locks, another port of a node open-file-description locks; both must stop us.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/posix_files.h"
#include "tests/support/host_fixtures.h"

namespace {

namespace dos = platform::dos;
using platform::posix::PosixFileService;
using testing_support::ChildProcess;
using testing_support::HelperPath;
using testing_support::TempTree;

class PosixLocksTest : public ::testing::TestWithParam<const char*> {
 protected:
  PosixLocksTest() : files_([this](char) { return tree_.root(); }) {}

  void SetUp() override { tree_.Write("USER.SL2", std::string(1000, 'u')); }

  std::string HostFile() const { return tree_ / "USER.SL2"; }

  std::uint16_t OpenShared(std::uint8_t mode = dos::kSharedReadWrite) {
    std::uint16_t handle = 0;
    EXPECT_EQ(files_.Open("C:\\USER.SL2", mode, handle), 0);
    return handle;
  }
  std::uint16_t ReadAt(std::uint16_t handle, std::int32_t position, std::uint32_t count) {
    std::string buffer(count, '\0');
    std::uint32_t transferred = 0;
    if (std::uint16_t code = files_.Seek(handle, position)) return code;
    std::uint16_t code = files_.Read(handle, buffer.data(), count, transferred);
    if (code == 0 && transferred != count) return 100;
    return code;
  }
  std::uint16_t WriteAt(std::uint16_t handle, std::int32_t position, std::uint32_t count) {
    std::string bytes(count, 'w');
    std::uint32_t transferred = 0;
    if (std::uint16_t code = files_.Seek(handle, position)) return code;
    return files_.Write(handle, bytes.data(), count, transferred);
  }
  // What another process finds when it tries to lock the range with a lock of `kind`.
  std::string Probe(const char* kind, int offset, int length) {
    ChildProcess probe({HelperPath("lock_holder"), "probe", HostFile(), kind,
                        std::to_string(offset), std::to_string(length)});
    return probe.ReadLine();
  }

  TempTree tree_;
  PosixFileService files_;
};

TEST_P(PosixLocksTest, AnotherProcessesLockStopsTransfersUntilReleased) {
  ChildProcess holder({HelperPath("lock_holder"), "hold", HostFile(), GetParam(), "100", "50"});
  ASSERT_EQ(holder.ReadLine(), "locked");
  std::uint16_t handle = OpenShared();
  std::uint16_t reader = OpenShared(0x40);
  struct Case {
    std::int32_t position;
    std::uint32_t count;
    std::uint16_t code;
  };
  const Case cases[] = {
      {120, 10, 33}, {90, 20, 33}, {140, 20, 33}, {0, 100, 0}, {150, 10, 0}, {90, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.count));
    EXPECT_EQ(ReadAt(handle, c.position, c.count), c.code);
    EXPECT_EQ(ReadAt(reader, c.position, c.count), c.code);
    EXPECT_EQ(WriteAt(handle, c.position, c.count), c.code);
    // The look a wait makes agrees with what the transfer or a lock meets.
    for (platform::RegionUse use :
         {platform::RegionUse::Read, platform::RegionUse::Write, platform::RegionUse::Lock})
      EXPECT_EQ(files_.RegionBusy(handle, c.position, c.count, use), c.code == 33);
  }
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, handle, 140, 20), 33);
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, handle, 0, 100), 0);
  // Our own region is in the way of our own lock only, as on DOS.
  EXPECT_TRUE(files_.RegionBusy(handle, 50, 10, platform::RegionUse::Lock));
  EXPECT_FALSE(files_.RegionBusy(handle, 50, 10, platform::RegionUse::Write));
  EXPECT_EQ(files_.LockRegionOnce(dos::kUnlock, handle, 0, 100), 0);
  // Cutting the file inside the locked region is refused too.
  ASSERT_EQ(files_.Seek(handle, 120), 0);
  EXPECT_EQ(files_.Truncate(handle), 33);
  std::int32_t size = 0;
  files_.Size(handle, size);
  EXPECT_EQ(size, 1000);

  // Nor is the file emptied by a create.
  std::uint16_t created = 0;
  EXPECT_EQ(files_.Create("C:\\user.sl2", created), 5);
  EXPECT_EQ(tree_.Read("USER.SL2").size(), 1000u);

  holder.WriteLine("release");
  ASSERT_EQ(holder.ReadLine(), "released");
  EXPECT_FALSE(files_.RegionBusy(handle, 120, 10, platform::RegionUse::Lock));
  EXPECT_EQ(ReadAt(handle, 120, 10), 0);
  EXPECT_EQ(ReadAt(reader, 120, 10), 0);
  EXPECT_EQ(WriteAt(handle, 120, 10), 0);
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, handle, 140, 20), 0);
  EXPECT_EQ(holder.Finish(), 0);
  // A lock held through another handle of ours counts like another node's.
  EXPECT_EQ(files_.Create("C:\\user.sl2", created), 5);
  ASSERT_EQ(files_.Close(handle), 0);
  ASSERT_EQ(files_.Create("C:\\user.sl2", created), 0);
  EXPECT_EQ(tree_.Read("USER.SL2"), "");
}

TEST_P(PosixLocksTest, OurLockStopsAnotherProcessUntilUnlockedOrClosed) {
  std::uint16_t handle = OpenShared();
  ASSERT_EQ(files_.LockRegionOnce(dos::kLock, handle, 0, 12), 0);
  EXPECT_EQ(Probe(GetParam(), 0, 12), "locked");
  EXPECT_EQ(Probe(GetParam(), 11, 1), "locked");
  EXPECT_EQ(Probe(GetParam(), 12, 10), "free");
  ASSERT_EQ(files_.LockRegionOnce(dos::kUnlock, handle, 0, 12), 0);
  EXPECT_EQ(Probe(GetParam(), 0, 12), "free");
  ASSERT_EQ(files_.LockRegionOnce(dos::kLock, handle, 0, 12), 0);
  ASSERT_EQ(files_.Close(handle), 0);
  EXPECT_EQ(Probe(GetParam(), 0, 12), "free");
  // A handle open for reading only still keeps others from locking.
  std::uint16_t reader = OpenShared(0x40);
  ASSERT_EQ(files_.LockRegionOnce(dos::kLock, reader, 0, 12), 0);
  EXPECT_EQ(Probe(GetParam(), 0, 12), "locked");
}

INSTANTIATE_TEST_SUITE_P(LockKinds, PosixLocksTest, ::testing::Values("ofd", "posix"));

TEST(PosixLocks, LocksAreDosLocksWithinTheProcess) {
  TempTree tree;
  tree.Write("NODES.SL2", std::string(512, 'n'));
  PosixFileService files([&](char) { return tree.root(); });
  std::uint16_t first, second;
  ASSERT_EQ(files.Open("C:\\NODES.SL2", 0x42, first), 0);
  ASSERT_EQ(files.Open("C:\\NODES.SL2", 0x42, second), 0);
  ASSERT_EQ(files.LockRegionOnce(dos::kLock, first, 128, 128), 0);
  char buffer[16];
  std::uint32_t transferred;
  // The holder reads its own region; another handle, like another node, is kept out.
  ASSERT_EQ(files.Seek(first, 130), 0);
  EXPECT_EQ(files.Read(first, buffer, 16, transferred), 0);
  EXPECT_EQ(transferred, 16u);
  ASSERT_EQ(files.Seek(second, 130), 0);
  EXPECT_EQ(files.Read(second, buffer, 16, transferred), 33);
  EXPECT_EQ(files.LockRegionOnce(dos::kLock, second, 200, 10), 33);
  // DOS rules: no overlapping lock of one's own, an unlock names a region as locked.
  EXPECT_EQ(files.LockRegionOnce(dos::kLock, first, 200, 100), 33);
  EXPECT_EQ(files.LockRegionOnce(dos::kUnlock, first, 128, 64), 33);
  EXPECT_EQ(files.LockRegionOnce(dos::kUnlock, first, 0, 12), 33);
  EXPECT_EQ(files.LockRegionOnce(dos::kLock, first, 0, 0), 0);
  EXPECT_EQ(files.LockRegionOnce(2, first, 0, 12), 1);
  EXPECT_EQ(files.LockRegionOnce(dos::kUnlock, first, 128, 128), 0);
  EXPECT_EQ(files.Read(second, buffer, 16, transferred), 0);
}

}  // namespace
