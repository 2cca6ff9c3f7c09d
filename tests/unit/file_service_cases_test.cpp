// One set of file-service cases run against the in-memory fake that the library's tests use
// and the POSIX service the program uses, so that the fake cannot drift from what the program
// meets on real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.h"
#include "platform/posix/posix_files.h"
#include "tests/support/fake_files.h"
#include "tests/support/temp_directory.h"

namespace {

namespace dos = platform::dos;

// A file service with a way to lay out a board's files before the calls and to look at them
// after. Paths are DOS paths on drive C.
class ServiceUnderTest {
 public:
  virtual ~ServiceUnderTest() = default;
  virtual platform::FileService& files() = 0;
  virtual void AddFile(std::string_view path, std::string_view bytes) = 0;
  virtual void AddDirectory(std::string_view path) = 0;
  virtual std::string Contents(std::string_view path) = 0;
  // A file on a disk that has no room left, open for writing.
  virtual std::uint16_t OpenOnAFullDisk(std::uint16_t& handle) = 0;
};

class FakeService : public ServiceUnderTest {
 public:
  platform::FileService& files() override { return files_; }
  void AddFile(std::string_view path, std::string_view bytes) override {
    files_.AddFile(std::string(path), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  void AddDirectory(std::string_view path) override { files_.AddDirectory(std::string(path)); }
  std::string Contents(std::string_view path) override {
    const std::vector<std::uint8_t>& bytes = files_.Bytes(std::string(path));
    return {bytes.begin(), bytes.end()};
  }
  std::uint16_t OpenOnAFullDisk(std::uint16_t& handle) override {
    files_.max_file_size = 0;
    return files_.Create("C:\\FULL.DAT", handle);
  }

 private:
  testing_support::FakeFileService files_;
};

class PosixService : public ServiceUnderTest {
 public:
  PosixService()
      : files_([this](char drive) -> std::string { return drive == 'C' ? tree_.root() : ""; }) {}
  platform::FileService& files() override { return files_; }
  void AddFile(std::string_view path, std::string_view bytes) override {
    tree_.Write(HostRelative(path), bytes);
  }
  void AddDirectory(std::string_view path) override { tree_.MakeDirectory(HostRelative(path)); }
  std::string Contents(std::string_view path) override { return tree_.Read(HostRelative(path)); }
  // The disk is full for this process: its file-size limit is 0 until the service goes.
  std::uint16_t OpenOnAFullDisk(std::uint16_t& handle) override {
    std::uint16_t code = files_.Create("C:\\FULL.DAT", handle);
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    rlimit full = saved_limit_;
    full.rlim_cur = 0;
    saved_xfsz_ = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &full);
    limited_ = true;
    return code;
  }
  ~PosixService() override {
    if (!limited_) return;
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    signal(SIGXFSZ, saved_xfsz_);
  }

 private:
  // "C:\BBS\X" -> "BBS/X"
  static std::string HostRelative(std::string_view path) {
    std::string relative(path.substr(3));
    for (char& c : relative)
      if (c == '\\') c = '/';
    return relative;
  }
  testing_support::TempTree tree_;
  platform::posix::PosixFileService files_;
  bool limited_ = false;
  rlimit saved_limit_{};
  void (*saved_xfsz_)(int) = SIG_DFL;
};

struct ServiceKind {
  const char* name;
  std::function<std::unique_ptr<ServiceUnderTest>()> make;
};

void PrintTo(const ServiceKind& kind, std::ostream* out) { *out << kind.name; }

constexpr const char* kConfig = "C:\\BBS\\CONFIG.SL2";

class FileServiceCases : public ::testing::TestWithParam<ServiceKind> {
 protected:
  FileServiceCases() : service_(GetParam().make()), files_(service_->files()) {
    service_->AddFile(kConfig, "0123456789");
    service_->AddDirectory("C:\\BBS\\DATA");
  }

  std::uint16_t OpenConfig(std::uint8_t mode = dos::kSharedReadWrite) {
    std::uint16_t handle = 0;
    EXPECT_EQ(files_.Open(kConfig, mode, handle), 0);
    return handle;
  }
  // The bytes a read of `count` from `position` gives; the code of the seek or the read.
  std::string ReadAt(std::uint16_t handle, std::int32_t position, std::uint32_t count,
                     std::uint16_t& code) {
    std::string bytes(count, '?');
    std::uint32_t transferred = 99;
    code = files_.Seek(handle, position);
    if (code == 0) code = files_.Read(handle, bytes.data(), count, transferred);
    bytes.resize(code == 0 ? transferred : 0);
    return bytes;
  }
  std::uint16_t WriteAt(std::uint16_t handle, std::int32_t position, std::string_view bytes) {
    std::uint32_t transferred = 0;
    if (std::uint16_t code = files_.Seek(handle, position)) return code;
    return files_.Write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                        transferred);
  }
  std::int32_t SizeOf(std::uint16_t handle) {
    std::int32_t size = -1;
    EXPECT_EQ(files_.Size(handle, size), 0);
    return size;
  }

  std::unique_ptr<ServiceUnderTest> service_;
  platform::FileService& files_;
};

TEST_P(FileServiceCases, OpenCreateAndFindGiveTheDosCodes) {
  struct Case {
    const char* what;
    const char* path;
    std::uint16_t open_code, create_code, find_code;  // find with every attribute bit
  };
  const Case cases[] = {
      {"existing file", kConfig, 0, 0, 0},
      {"missing file", "C:\\BBS\\MISSING.SL2", 2, 0, 2},
      {"missing directory", "C:\\NOBBS\\CONFIG.SL2", 3, 3, 3},
      {"file used as a directory", "C:\\BBS\\CONFIG.SL2\\X", 3, 3, 3},
      {"directory in the file's place", "C:\\BBS\\DATA", 5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint16_t handle = 0;
    EXPECT_EQ(files_.Open(c.path, dos::kSharedReadWrite, handle), c.open_code);
    if (c.open_code == 0) {
      EXPECT_EQ(files_.Close(handle), 0);
    }
    platform::FoundFile found;
    EXPECT_EQ(files_.FindFirst(c.path, 0x3F, found), c.find_code);
    if (c.create_code != 0) {  // a create that succeeds would empty or make the file
      EXPECT_EQ(files_.Create(c.path, handle), c.create_code);
    }
  }
  EXPECT_EQ(service_->Contents(kConfig), "0123456789");
}

TEST_P(FileServiceCases, FindFirstShowsADirectoryOnlyWithItsBit) {
  platform::FoundFile found{0xEE, 0xEEEE};
  ASSERT_EQ(files_.FindFirst(kConfig, 0, found), 0);
  EXPECT_EQ(found.attributes, dos::kArchive);
  EXPECT_EQ(found.size, 10u);
  EXPECT_EQ(files_.FindFirst("C:\\BBS\\DATA", 0, found), 2);
  ASSERT_EQ(files_.FindFirst("C:\\BBS\\DATA", dos::kDirectory, found), 0);
  EXPECT_EQ(found.attributes, dos::kDirectory);
}

TEST_P(FileServiceCases, ReadsShortOfTheEndTellByTheCount) {
  std::uint16_t handle = OpenConfig();
  struct Case {
    std::int32_t position;
    std::uint32_t count;
    const char* bytes;
  };
  for (const Case& c : {Case{0, 4, "0123"}, Case{6, 100, "6789"}, Case{10, 5, ""},
                        Case{5000, 5, ""}, Case{-12, 4, ""}}) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.count));
    std::uint16_t code = 99;
    EXPECT_EQ(ReadAt(handle, c.position, c.count, code), c.bytes);
    EXPECT_EQ(code, 0);
  }
}

TEST_P(FileServiceCases, ANegativePositionRefusesWrites) {
  std::uint16_t handle = OpenConfig();
  EXPECT_EQ(WriteAt(handle, -12, "ab"), dos::kSeekError);
  // A later seek to a real position works as usual.
  std::uint16_t code;
  EXPECT_EQ(ReadAt(handle, 8, 4, code), "89");
  EXPECT_EQ(files_.Close(handle), 0);
  EXPECT_EQ(service_->Contents(kConfig), "0123456789");
}

TEST_P(FileServiceCases, TruncateIsRefusedBeforeTheStartAndWithoutWriteAccess) {
  std::uint16_t writer = OpenConfig(), reader = OpenConfig(0x40);
  ASSERT_EQ(files_.Seek(writer, -12), 0);
  EXPECT_EQ(files_.Truncate(writer), dos::kSeekError);
  ASSERT_EQ(files_.Seek(reader, 4), 0);
  EXPECT_EQ(files_.Truncate(reader), dos::kAccessDenied);
  EXPECT_EQ(service_->Contents(kConfig), "0123456789");
}

TEST_P(FileServiceCases, WritesExtendTheFileAndTruncateCutsAtThePosition) {
  std::uint16_t handle = 0;
  ASSERT_EQ(files_.Create("C:\\BBS\\NEW.DAT", handle), 0);
  EXPECT_EQ(SizeOf(handle), 0);
  EXPECT_EQ(WriteAt(handle, 4, "abcd"), 0);
  EXPECT_EQ(SizeOf(handle), 8);
  EXPECT_EQ(WriteAt(handle, 2, ""), 0);  // a write of nothing cuts nothing
  EXPECT_EQ(SizeOf(handle), 8);
  ASSERT_EQ(files_.Seek(handle, 6), 0);
  EXPECT_EQ(files_.Truncate(handle), 0);
  EXPECT_EQ(SizeOf(handle), 6);
  ASSERT_EQ(files_.Close(handle), 0);
  EXPECT_EQ(service_->Contents("C:\\BBS\\NEW.DAT"), std::string("\0\0\0\0ab", 6));

  // Create empties an existing file.
  ASSERT_EQ(files_.Create(kConfig, handle), 0);
  EXPECT_EQ(SizeOf(handle), 0);
  ASSERT_EQ(files_.Close(handle), 0);
  EXPECT_EQ(service_->Contents(kConfig), "");
}

TEST_P(FileServiceCases, AFullDiskMakesAShortWriteNotAnError) {
  std::uint16_t handle = 0;
  ASSERT_EQ(service_->OpenOnAFullDisk(handle), 0);
  std::uint32_t transferred = 99;
  EXPECT_EQ(files_.Write(handle, "abc", 3, transferred), 0);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(files_.Close(handle), 0);
}

TEST_P(FileServiceCases, AccessModesAreHonoured) {
  std::uint32_t transferred;
  char byte;
  std::uint16_t reader = OpenConfig(0x40);  // read, deny none
  EXPECT_EQ(files_.Write(reader, "z", 1, transferred), dos::kAccessDenied);
  std::uint16_t writer = OpenConfig(0x21);  // write, deny write
  EXPECT_EQ(files_.Read(writer, &byte, 1, transferred), dos::kAccessDenied);
  EXPECT_EQ(files_.Write(writer, "z", 1, transferred), 0);
  EXPECT_EQ(files_.Close(writer), 0);
  EXPECT_EQ(files_.Close(reader), 0);
  EXPECT_EQ(service_->Contents(kConfig), "z123456789");
  std::uint16_t handle = 0;
  EXPECT_EQ(files_.Open(kConfig, 0x43, handle), 12);  // no such access code
}

TEST_P(FileServiceCases, HandlesStartAtFiveAreReusedAndAClosedOneGivesSix) {
  std::uint16_t first = OpenConfig(0x40), second = OpenConfig(0x40);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 6);
  ASSERT_EQ(files_.Close(first), 0);
  EXPECT_EQ(OpenConfig(0x40), 5);
  ASSERT_EQ(files_.Close(second), 0);
  char byte;
  std::uint32_t transferred;
  std::int32_t size;
  for (std::uint16_t handle : {std::uint16_t{0}, std::uint16_t{4}, second, std::uint16_t{999}}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(files_.Close(handle), dos::kInvalidHandle);
    EXPECT_EQ(files_.Seek(handle, 0), dos::kInvalidHandle);
    EXPECT_EQ(files_.Read(handle, &byte, 1, transferred), dos::kInvalidHandle);
    EXPECT_EQ(files_.Write(handle, &byte, 1, transferred), dos::kInvalidHandle);
    EXPECT_EQ(files_.Size(handle, size), dos::kInvalidHandle);
    EXPECT_EQ(files_.Truncate(handle), dos::kInvalidHandle);
    EXPECT_EQ(files_.LockRegionOnce(dos::kLock, handle, 0, 12), dos::kInvalidHandle);
  }
}

TEST_P(FileServiceCases, LocksConflictBetweenHandlesAsDosLocksDo) {
  std::uint16_t holder = OpenConfig(), other = OpenConfig();
  ASSERT_EQ(files_.LockRegionOnce(dos::kLock, holder, 2, 4), 0);
  std::uint16_t code;
  // The holder moves bytes in its region; another handle, like another node, is kept out.
  EXPECT_EQ(ReadAt(holder, 2, 4, code), "2345");
  EXPECT_EQ(ReadAt(other, 0, 3, code), "");
  EXPECT_EQ(code, dos::kLockViolation);
  EXPECT_EQ(WriteAt(other, 5, "x"), dos::kLockViolation);
  EXPECT_EQ(ReadAt(other, 6, 4, code), "6789");  // next to the region
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, other, 4, 4), dos::kLockViolation);
  // DOS rules: no overlapping lock of one's own, an unlock names a region as locked, a lock
  // of nothing covers nothing, and there are only two subfunctions.
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, holder, 5, 2), dos::kLockViolation);
  EXPECT_EQ(files_.LockRegionOnce(dos::kUnlock, holder, 2, 2), dos::kLockViolation);
  EXPECT_EQ(files_.LockRegionOnce(dos::kUnlock, other, 2, 4), dos::kLockViolation);
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, other, 3, 0), 0);
  EXPECT_EQ(files_.LockRegionOnce(2, holder, 8, 1), dos::kInvalidFunction);
  // Nor may another handle empty the file while the region is held.
  std::uint16_t created = 0;
  EXPECT_EQ(files_.Create(kConfig, created), dos::kAccessDenied);
  EXPECT_EQ(service_->Contents(kConfig), "0123456789");

  ASSERT_EQ(files_.LockRegionOnce(dos::kUnlock, holder, 2, 4), 0);
  EXPECT_EQ(ReadAt(other, 0, 3, code), "012");
  // Closing a handle lets go of its locks.
  ASSERT_EQ(files_.LockRegionOnce(dos::kLock, holder, 0, 12), 0);
  ASSERT_EQ(files_.Close(holder), 0);
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, other, 0, 12), 0);
}

// A lock taken through a handle open for reading only is a read lock: it keeps another's
// writes and write locks out, but neither another's read nor another reader's lock. A read is
// stopped by another's write lock alone.
TEST_P(FileServiceCases, AReadIsStoppedByAnothersWriteLockAloneNeverByItsReadLock) {
  std::uint16_t reader = OpenConfig(dos::kSharedRead), writer = OpenConfig(),
                second_reader = OpenConfig(dos::kSharedRead);
  ASSERT_EQ(files_.LockRegionOnce(dos::kLock, reader, 2, 4), 0);
  std::uint16_t code;
  EXPECT_EQ(ReadAt(writer, 0, 6, code), "012345");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAt(second_reader, 3, 2, code), "34");
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(files_.RegionBusy(writer, 2, 4, platform::RegionUse::Read));
  EXPECT_EQ(WriteAt(writer, 3, "x"), dos::kLockViolation);
  EXPECT_TRUE(files_.RegionBusy(writer, 2, 4, platform::RegionUse::Write));
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, writer, 4, 4), dos::kLockViolation);
  EXPECT_EQ(files_.LockRegionOnce(dos::kLock, second_reader, 4, 4), 0);
  ASSERT_EQ(files_.LockRegionOnce(dos::kUnlock, second_reader, 4, 4), 0);
  ASSERT_EQ(files_.LockRegionOnce(dos::kUnlock, reader, 2, 4), 0);

  ASSERT_EQ(files_.LockRegionOnce(dos::kLock, writer, 2, 4), 0);
  EXPECT_EQ(ReadAt(reader, 0, 3, code), "");
  EXPECT_EQ(code, dos::kLockViolation);
  EXPECT_TRUE(files_.RegionBusy(reader, 2, 4, platform::RegionUse::Read));
  EXPECT_EQ(service_->Contents(kConfig), "0123456789");
}

INSTANTIATE_TEST_SUITE_P(
    Services, FileServiceCases,
    ::testing::Values(
        ServiceKind{"fake", [] { return std::unique_ptr<ServiceUnderTest>(new FakeService); }},
        ServiceKind{"posix", [] { return std::unique_ptr<ServiceUnderTest>(new PosixService); }}),
    [](const ::testing::TestParamInfo<ServiceKind>& info) { return std::string(info.param.name); });

}  // namespace
