#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/host_fixtures.h"

namespace {

namespace dos = platform::dos;
using platform::FoundFile;
using platform::posix::PosixFileService;
using testing_support::RunInChild;
using testing_support::TempTree;

class PosixFilesTest : public ::testing::Test {
 protected:
  PosixFilesTest()
      : files_([this](char drive) { return drive == 'C' ? tree_ / "c" : std::string(); }) {}

  void SetUp() override {
    tree_.Write("c/BBS/CONFIG.SL2", "0123456789");
    tree_.MakeDirectory("c/BBS/DATA");
  }

  std::uint16_t Open(const std::string& path, std::uint8_t mode = dos::kSharedReadWrite) {
    std::uint16_t handle = 0;
    std::uint16_t code = files_.Open(path, mode, handle);
    handle_ = handle;
    return code;
  }
  std::uint16_t Create(const std::string& path) {
    std::uint16_t handle = 0;
    std::uint16_t code = files_.Create(path, handle);
    handle_ = handle;
    return code;
  }

  TempTree tree_;
  PosixFileService files_;
  std::uint16_t handle_ = 0;
};

TEST_F(PosixFilesTest, OpenAndCreateFailuresGiveDosCodes) {
  tree_.Symlink("NOWHERE", "c/BBS/DANGLING");
  tree_.Symlink("LOOP2", "c/BBS/LOOP1");
  tree_.Symlink("LOOP1", "c/BBS/LOOP2");
  const std::string too_long(300, 'X');
  std::string long_path;  // components of a legal length, 5000 bytes in all
  while (long_path.size() < 5000) long_path += "\\" + std::string(200, 'D');
  struct Case {
    const char* what;
    std::string path;
    std::uint8_t mode;
    std::uint16_t open_code;
    std::uint16_t create_code;
  };
  const Case cases[] = {
      {"directory, read", "C:\\BBS\\DATA", 0x40, 5, 5},
      {"drive root", "C:", 0x40, 5, 5},
      {"unmapped drive", "D:\\BBS\\CONFIG.SL2", 0x42, 15, 15},
      {"dangling link", "C:\\BBS\\DANGLING", 0x42, 2, 0},
      {"link loop", "C:\\BBS\\LOOP1", 0x42, 3, 3},
      {"name too long", "C:\\BBS\\" + too_long, 0x42, 3, 3},
      {"path too long", "C:" + long_path, 0x42, 3, 3},
      {"invalid access code", "C:\\BBS\\CONFIG.SL2", 0x43, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Open(c.path, c.mode), c.open_code);
    if (c.open_code == 0) files_.Close(handle_);
    if (c.create_code == 0) continue;  // those would succeed and make the file
    EXPECT_EQ(Create(c.path), c.create_code);
  }
  EXPECT_EQ(tree_.Read("c/BBS/CONFIG.SL2"), "0123456789");
}

// Other tests count open handles by their descriptors, so a closed handle must have none.
TEST_F(PosixFilesTest, AnOpenHandleHasItsDescriptorAndAClosedOneNone) {
  ASSERT_EQ(Open("C:\\BBS\\CONFIG.SL2", 0x40), 0);
  EXPECT_GE(files_.DescriptorOf(handle_), 0);
  ASSERT_EQ(files_.Close(handle_), 0);
  EXPECT_EQ(files_.DescriptorOf(handle_), -1);
}

TEST_F(PosixFilesTest, CreateEmptiesAndReusesAnExistingCaseVariant) {
  tree_.Write("c/BBS/Stat.Log", "old contents");
  ASSERT_EQ(Create("c:\\bbs\\STAT.LOG"), 0);
  std::uint32_t transferred;
  EXPECT_EQ(files_.Write(handle_, "new", 3, transferred), 0);
  ASSERT_EQ(files_.Close(handle_), 0);
  EXPECT_EQ(tree_.Read("c/BBS/Stat.Log"), "new");
  EXPECT_FALSE(tree_.Exists("c/BBS/STAT.LOG"));

  ASSERT_EQ(Create("C:\\bbs\\Fresh.Dat"), 0);
  ASSERT_EQ(files_.Close(handle_), 0);
  EXPECT_TRUE(tree_.Exists("c/BBS/Fresh.Dat"));
  struct stat status;
  ASSERT_EQ(stat((tree_ / "c/BBS/Fresh.Dat").c_str(), &status), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

// No more room for the file (here its size limit) makes a short write, not an error.
TEST_F(PosixFilesTest, FullDiskMakesAShortWrite) {
  std::vector<std::uint32_t> results = RunInChild([this] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {2, 2};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::uint16_t handle = 0;
    std::uint32_t transferred = 99;
    std::uint16_t open = files_.Create("C:\\BBS\\FULL.DAT", handle);
    std::uint16_t write = files_.Write(handle, "abc", 3, transferred);
    return std::vector<std::uint32_t>{open, write, transferred};
  });
  EXPECT_EQ(results, (std::vector<std::uint32_t>{0, 0, 2}));
}

// The size limit refuses a write at or beyond it even over bytes the file holds already: a
// write that changes nothing there is whole (a record written back in place with its first bytes
// changed), one that would change them is short.
TEST_F(PosixFilesTest, ASizeLimitLeavesAWriteWholeThatChangesNothingBeyondIt) {
  tree_.Write("c/BBS/STAT.DAT", "abcdef");
  std::vector<std::uint32_t> results = RunInChild([this] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {2, 2};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::uint16_t handle = 0;
    std::uint32_t same_after = 99, changed_after = 99;
    std::uint16_t open = files_.Open("C:\\BBS\\STAT.DAT", 0x42, handle);
    std::uint16_t first = files_.Write(handle, "XYcdef", 6, same_after);
    files_.Seek(handle, 0);
    std::uint16_t second = files_.Write(handle, "PQcdeZ", 6, changed_after);
    return std::vector<std::uint32_t>{open, first, same_after, second, changed_after};
  });
  EXPECT_EQ(results, (std::vector<std::uint32_t>{0, 0, 6, 0, 2}));
  EXPECT_EQ(tree_.Read("c/BBS/STAT.DAT"), "PQcdef");
}

// Anything but a regular file would be read forever or block the program (a FIFO without a
// writer): refused at once, as a directory is, whether opened, created or reached by a link.
TEST_F(PosixFilesTest, WhatIsNotARegularFileIsRefused) {
  const std::string bbs = tree_.root() + "/c/BBS";
  ASSERT_EQ(mkfifo((bbs + "/FIFO.INI").c_str(), 0600), 0);
  tree_.Symlink("/dev/zero", "c/BBS/ZERO.SL2");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = bbs + "/SOCKET.SL2";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const char* name : {"FIFO.INI", "ZERO.SL2", "SOCKET.SL2", "DATA"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("C:\\BBS\\") + name;
    for (std::uint8_t mode : {std::uint8_t{0x40}, dos::kSharedReadWrite}) {
      EXPECT_EQ(Open(path, mode), 5) << int(mode);
    }
    EXPECT_EQ(Create(path), 5);
  }
  close(listener);
  // Nothing was made in a place of theirs.
  struct stat status;
  ASSERT_EQ(lstat((bbs + "/FIFO.INI").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A transfer or cut that the host refuses for good is never access denied (5), which callers
// wait out as a passing conflict: here the descriptor behind a handle is swapped for one that
// cannot do what is asked.
TEST_F(PosixFilesTest, FailuresThatCannotPassAreNotAccessDenied) {
  struct Case {
    const char* what;
    const char* stand_in;
    int flags;
    std::uint16_t (*transfer)(PosixFileService&, std::uint16_t);
    std::uint16_t code;
  };
  const Case cases[] = {
      {"cut a device", "/dev/zero", O_RDWR,
       [](PosixFileService& files, std::uint16_t handle) { return files.Truncate(handle); }, 29},
      {"read a directory", "/", O_RDONLY,
       [](PosixFileService& files, std::uint16_t handle) {
         char byte;
         std::uint32_t transferred;
         return files.Read(handle, &byte, 1, transferred);
       },
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Open("C:\\BBS\\CONFIG.SL2"), 0);
    const int stand_in = open(c.stand_in, c.flags);
    ASSERT_GE(stand_in, 0);
    ASSERT_GE(dup2(stand_in, files_.DescriptorOf(handle_)), 0);
    close(stand_in);
    EXPECT_EQ(c.transfer(files_, handle_), c.code);
    files_.Close(handle_);
  }
  EXPECT_EQ(tree_.Read("c/BBS/CONFIG.SL2"), "0123456789");
}

TEST_F(PosixFilesTest, TooManyOpenFilesGivesFour) {
  std::vector<std::uint32_t> codes = RunInChild([this] {
    rlimit limit = {32, 32};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::uint16_t handle, code = 0;
    for (int i = 0; i < 64 && code == 0; ++i)
      code = files_.Open("C:\\BBS\\CONFIG.SL2", 0x40, handle);
    std::uint16_t create = files_.Create("C:\\BBS\\MORE.DAT", handle);
    return std::vector<std::uint32_t>{code, create};
  });
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{4, 4}));
}

TEST_F(PosixFilesTest, FindFirstFollowsTheDosAttributeRules) {
  tree_.Write("c/BBS/.HIDDEN", "h");
  tree_.MakeDirectory("c/BBS/.SECRET");
  tree_.Write("c/BBS/READONLY.TXT", "12345", 0444);
  tree_.Symlink("CONFIG.SL2", "c/BBS/ALIAS.SL2");
  struct Case {
    const char* path;
    std::uint8_t mask;
    std::uint16_t code;
    std::uint8_t attributes;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"C:\\BBS\\CONFIG.SL2", 0x00, 0, 0x20, 10},
      {"c:\\bbs\\config.sl2", 0x3F, 0, 0x20, 10},
      {"C:\\BBS\\ALIAS.SL2", 0x00, 0, 0x20, 10},  // a link is what it points to
      {"C:\\BBS\\READONLY.TXT", 0x00, 0, 0x21, 5},
      {"C:\\BBS\\DATA", 0x00, 2, 0, 0},  // a directory only with its bit in the mask
      {"C:\\BBS\\DATA", 0x27, 2, 0, 0},
      {"C:\\BBS\\DATA", 0x10, 0, 0x10, 0},
      {"C:\\BBS\\DATA", 0x3F, 0, 0x10, 0},
      {"C:\\BBS\\.HIDDEN", 0x00, 2, 0, 0},
      {"C:\\BBS\\.HIDDEN", 0x02, 0, 0x22, 1},
      {"C:\\BBS\\.SECRET", 0x10, 2, 0, 0},
      {"C:\\BBS\\.SECRET", 0x02, 2, 0, 0},
      {"C:\\BBS\\.SECRET", 0x12, 0, 0x12, 0},
      {"C:\\BBS\\MISSING", 0x3F, 2, 0, 0},
      {"C:\\NOBBS\\MISSING", 0x3F, 3, 0, 0},
      {"C:\\BBS\\CONFIG.SL2\\X", 0x3F, 3, 0, 0},
      {"D:\\BBS\\CONFIG.SL2", 0x3F, 15, 0, 0},
      {"C:\\BBS\\", 0x3F, 2, 0, 0},
      {"C:\\NOBBS\\", 0x3F, 3, 0, 0},
      {"C:", 0x3F, 2, 0, 0},
      {"C:\\BBS\\*.SL2", 0x00, 0, 0x20, 10},  // ALIAS.SL2, the first by name
      {"C:\\BBS\\READ*.*", 0x00, 0, 0x21, 5},
      {"C:\\BBS\\D?TA", 0x00, 18, 0, 0},
      {"C:\\BBS\\D?TA", 0x10, 0, 0x10, 0},
      {"C:\\BBS\\*.XYZ", 0x3F, 18, 0, 0},
      {"C:\\NOBBS\\*.*", 0x3F, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mask " + std::to_string(c.mask));
    FoundFile found{0xEE, 0xEEEE};
    EXPECT_EQ(files_.FindFirst(c.path, c.mask, found), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(found.attributes, c.attributes);
    EXPECT_EQ(found.size, c.size);
  }
}

TEST_F(PosixFilesTest, PermissionsApplyToAnUnprivilegedUser) {
  // Modes that keep out everyone but root, so that the test means the same whether the tree
  // belongs to the user who runs it or (under root) to another. Under /tmp, so that the
  // unprivileged child can reach the tree.
  TempTree tree("/tmp");
  chmod(tree.root().c_str(), 0755);
  tree.Write("BBS/READONLY.TXT", "readonly", 0444);
  tree.Write("BBS/PRIVATE.TXT", "private", 0000);
  tree.Write("LOCKED/INSIDE.TXT", "inside", 0644);
  chmod((tree / "LOCKED").c_str(), 0000);
  chmod((tree / "BBS").c_str(), 0555);
  PosixFileService files([&](char) { return tree.root(); });
  std::vector<std::uint32_t> codes = RunInChild(
      [&] {
        std::uint16_t handle;
        FoundFile found;
        std::vector<std::uint32_t> results = {
            files.Open("C:\\BBS\\READONLY.TXT", 0x40, handle),
            files.Open("C:\\BBS\\READONLY.TXT", 0x42, handle),
            files.Open("C:\\BBS\\READONLY.TXT", 0x41, handle),
            files.Open("C:\\BBS\\PRIVATE.TXT", 0x40, handle),
            files.Open("C:\\LOCKED\\INSIDE.TXT", 0x40, handle),
            files.Create("C:\\BBS\\NEW.TXT", handle),
            files.Create("C:\\BBS\\READONLY.TXT", handle),
            files.FindFirst("C:\\BBS\\READONLY.TXT", 0, found),
            found.attributes,
            files.FindFirst("C:\\LOCKED\\INSIDE.TXT", 0x3F, found),
        };
        // Where the read/write open is refused for want of permission alone, the file is
        // opened for reading only, and says so; a write through it is refused.
        std::uint8_t mode = 0x42;
        results.push_back(files.OpenAsAllowed("C:\\BBS\\READONLY.TXT", mode, handle));
        results.push_back(mode);
        char byte = 0;
        std::uint32_t moved = 0;
        results.push_back(files.Read(handle, &byte, 1, moved));
        results.push_back(static_cast<std::uint8_t>(byte));
        results.push_back(files.Write(handle, "x", 1, moved));
        for (const char* path : {"C:\\BBS\\PRIVATE.TXT", "C:\\LOCKED\\INSIDE.TXT"}) {
          mode = 0x42;
          results.push_back(files.OpenAsAllowed(path, mode, handle));
          results.push_back(mode);
        }
        return results;
      },
      /*unprivileged=*/true);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 5, 5, 5, 5, 5, 5, 0, 0x21, 3, 0, 0x40, 0, 'r', 5,
                                               5, 0x42, 5, 0x42}));
  EXPECT_FALSE(tree.Exists("BBS/NEW.TXT"));
  EXPECT_EQ(tree.Read("BBS/READONLY.TXT"), "readonly");
}

// A read-only file system refuses even root a read/write open (EROFS): the file is opened for
// reading only instead. Mounting needs the right to mount; without it the case is skipped.
TEST(PosixFilesReadOnlyFileSystem, ARefusedReadWriteOpenIsMadeForReadingOnly) {
  TempTree tree;
  tree.MakeDirectory("ro");
  const std::string mount_point = tree / "ro";
  if (mount("orvane-test", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  tree.Write("ro/STATLOG.SL2", "stats");
  ASSERT_EQ(mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);

  PosixFileService files([&](char) { return tree.root(); });
  std::uint16_t handle = 0;
  EXPECT_EQ(files.Open("C:\\RO\\STATLOG.SL2", dos::kSharedReadWrite, handle), dos::kAccessDenied);
  std::uint8_t mode = dos::kSharedReadWrite;
  ASSERT_EQ(files.OpenAsAllowed("C:\\RO\\STATLOG.SL2", mode, handle), 0);
  EXPECT_EQ(mode, dos::kSharedRead);
  char bytes[5] = {};
  std::uint32_t moved = 0;
  EXPECT_EQ(files.Read(handle, bytes, 5, moved), 0);
  EXPECT_EQ(std::string(bytes, moved), "stats");
  EXPECT_EQ(files.Write(handle, "x", 1, moved), dos::kAccessDenied);
  EXPECT_EQ(files.Close(handle), 0);
  EXPECT_EQ(tree.Read("ro/STATLOG.SL2"), "stats");
}

}  // namespace
