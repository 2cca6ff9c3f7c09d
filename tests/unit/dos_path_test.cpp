/*
 * Checks how DOS paths become host paths on a file system that tells upper from lower case. Most
 * tests build a small tree on disk and resolve paths against it through a drive map, comparing
 * error code, full path and final name. The single-directory lookup is held to the same choices as
 * the full resolution. Drive mapping from environment variables and wildcard matching are covered
 * at the end.
 */
#include "platform/posix/dos_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/host_fixtures.h"
#include "tests/support/scoped_environment.h"

namespace {

using platform::posix::HostPath;
using platform::posix::ResolveDosPath;

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("c/BBS/CONFIG.SL2", "config");
    tree_.Write("c/BBS/data/user.sl2", "users");
    // Three case variants of one name, and a file whose exact name is not the smallest.
    tree_.Write("c/BBS/STAT.LOG", "");
    tree_.Write("c/BBS/Stat.Log", "");
    tree_.Write("c/BBS/stat.log", "");
    tree_.Write("c/BBS/NODE.SL2", "");
    tree_.Write("c/BBS/Node.sl2", "");
    // The first argument is the link's target, relative to the directory that holds the link, and
    // the second is where the link is made.
    tree_.Symlink("BBS", "c/LINK");
    tree_.Symlink("../BBS/data", "c/BBS/updata");
    // Only an upper-case 'C' is mapped, so "c:\bbs\config.sl2" resolves only if the letter is
    // raised before the map is asked. An empty string means the drive does not exist, which gives
    // error 15.
    drives_ = [this](char drive) { return drive == 'C' ? tree_ / "c" : std::string(); };
  }

  HostPath Resolve(const std::string& dos_path) { return ResolveDosPath(dos_path, drives_); }

  testing_support::TempTree tree_;
  platform::posix::DriveMap drives_;
};

TEST_F(DosPathTest, TranslatesDrivesSeparatorsAndLetterCase) {
  struct Case {
    std::string dos_path;
    std::uint16_t error;
    std::string host_path;  // relative to the tree
    std::string name;
  };
  // 300 characters is more than the 255 bytes common host file systems allow in a name. Resolution
  // still reports no error and hands the name on unchanged.
  const std::string too_long(300, 'A');
  // Byte-wise, capitals sort before small letters: for "node.SL2" neither file is an exact match,
  // and NODE.SL2 beats Node.sl2 because 'O' (0x4F) is below 'o' (0x6F).
  const Case cases[] = {
      {"C:\\BBS\\CONFIG.SL2", 0, "c/BBS/CONFIG.SL2", "CONFIG.SL2"},
      {"c:\\bbs\\config.sl2", 0, "c/BBS/CONFIG.SL2", "CONFIG.SL2"},
      {"C:BBS\\Config.Sl2", 0, "c/BBS/CONFIG.SL2", "CONFIG.SL2"},  // relative to the root
      {"C:/BBS/CONFIG.SL2", 0, "c/BBS/CONFIG.SL2", "CONFIG.SL2"},
      {"C:\\\\BBS\\\\CONFIG.SL2", 0, "c/BBS/CONFIG.SL2", "CONFIG.SL2"},
      {"C:\\BBS\\DATA\\USER.SL2", 0, "c/BBS/data/user.sl2", "user.sl2"},
      {"C:\\", 0, "c", ""},
      {"C:", 0, "c", ""},
      {"C:\\BBS\\", 0, "c/BBS/", "BBS"},
      {"D:\\BBS\\CONFIG.SL2", 15, "", ""},
      {"d:config.sl2", 15, "", ""},
      {"Z:", 15, "", ""},
      // The exact name wins; else the byte-wise smallest of the case variants.
      {"C:\\BBS\\stat.log", 0, "c/BBS/stat.log", "stat.log"},
      {"C:\\BBS\\Stat.Log", 0, "c/BBS/Stat.Log", "Stat.Log"},
      {"C:\\BBS\\sTAT.lOG", 0, "c/BBS/STAT.LOG", "STAT.LOG"},
      {"C:\\BBS\\Node.sl2", 0, "c/BBS/Node.sl2", "Node.sl2"},
      {"C:\\BBS\\node.SL2", 0, "c/BBS/NODE.SL2", "NODE.SL2"},
      // What matches nothing is kept as given, from the first missing component on.
      {"C:\\BBS\\New.Dat", 0, "c/BBS/New.Dat", "New.Dat"},
      {"C:\\bbs\\NoSuch\\config.sl2", 0, "c/BBS/NoSuch/config.sl2", "config.sl2"},
      // ".." and symbolic links are the host's.
      {"C:\\BBS\\..\\bbs\\config.sl2", 0, "c/BBS/../BBS/CONFIG.SL2", "CONFIG.SL2"},
      {"C:\\link\\config.sl2", 0, "c/LINK/CONFIG.SL2", "CONFIG.SL2"},
      {"C:\\BBS\\UPDATA\\..\\CONFIG.SL2", 0, "c/BBS/updata/../CONFIG.SL2", "CONFIG.SL2"},
      // A NUL ends the path, as for DOS.
      {std::string("C:\\BBS\\CONFIG.SL2\0.BAK", 22), 0, "c/BBS/CONFIG.SL2", "CONFIG.SL2"},
      {"C:\\BBS\\" + too_long, 0, "c/BBS/" + too_long, too_long},
      {"", 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    HostPath host = Resolve(c.dos_path);
    EXPECT_EQ(host.error, c.error);
    // After an error only the code is compared; path and name are not checked.
    if (c.error) continue;
    EXPECT_EQ(host.path, tree_ / c.host_path);
    EXPECT_EQ(host.name, c.name);
  }
}

TEST_F(DosPathTest, PathWithoutDriveIsTheHostsOwn) {
  // SLBBS=/srv/bbs gives "/srv/bbs\CONFIG.SL2".
  HostPath host = Resolve(tree_ / "c\\bbs\\config.sl2");
  EXPECT_EQ(host.error, 0);
  EXPECT_EQ(host.path, tree_ / "c/BBS/CONFIG.SL2");
  EXPECT_EQ(host.directory, tree_ / "c/BBS");
  // A lone backslash has no drive either, so it is the host's root directory.
  EXPECT_EQ(Resolve("\\").path, "/");
}

// The one name lookup the tools share with the path resolution: the same choice of variant.
TEST_F(DosPathTest, FindsANameInOneDirectoryAsTheResolutionDoes) {
  // An empty second value means that no variant of the name exists.
  const std::pair<std::string, std::string> cases[] = {
      {"stat.log", "stat.log"}, {"sTAT.lOG", "STAT.LOG"},     {"node.SL2", "NODE.SL2"},
      {"Node.sl2", "Node.sl2"}, {"config.sl2", "CONFIG.SL2"}, {"NOSUCH.SL2", ""},
  };
  for (const auto& [wanted, found] : cases) {
    EXPECT_EQ(platform::posix::FindIgnoringCase(tree_ / "c/BBS", wanted), found) << wanted;
    // The two differ on a missing name: the lookup returns an empty string, while the resolution
    // keeps the name as given, so only found names can be compared.
    if (!found.empty()) {
      EXPECT_EQ(Resolve("C:\\BBS\\" + wanted).name, found) << wanted;
    }
  }
  // A directory that cannot be found gives the same empty answer as a missing name.
  EXPECT_EQ(platform::posix::FindIgnoringCase(tree_ / "c/NOSUCH", "config.sl2"), "");
}

TEST_F(DosPathTest, DrivesComeFromTheEnvironment) {
  testing_support::ScopedEnvironment q("ORVANE_DRIVE_Q", tree_ / "c");
  // R is given no value, so the lookup for that drive must fail whatever the environment of the
  // test run holds.
  testing_support::ScopedEnvironment r("ORVANE_DRIVE_R", std::nullopt);
  EXPECT_EQ(platform::posix::DriveFromEnvironment('Q'), tree_ / "c");
  EXPECT_EQ(platform::posix::DriveFromEnvironment('q'), tree_ / "c");
  HostPath mapped = ResolveDosPath("q:\\BBS\\CONFIG.SL2", platform::posix::DriveFromEnvironment);
  EXPECT_EQ(mapped.path, tree_ / "c/BBS/CONFIG.SL2");
  EXPECT_EQ(ResolveDosPath("R:\\X", platform::posix::DriveFromEnvironment).error, 15);
}

TEST(DosWildcard, MatchesAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "*.*" also takes names without a dot, and "USER.*" takes plain "USER", but '?' needs a
  // character to stand for. Text after a '*' still counts: "N*S.SL2" takes NODES.SL2, where the
  // star covers "ODE", and refuses NODE.SL2, which has no S before the dot.
  const Case cases[] = {
      {"*.SL2", "user.sl2", true},    {"*.SL2", "USER.SL", false},    {"*.*", "README", true},
      {"*.*", "a.b.c", true},         {"USER.*", "USER", true},       {"USER.*", "USERS", false},
      {"U?ER.SL2", "user.sl2", true}, {"U?ER.SL2", "uer.sl2", false}, {"*", "anything", true},
      {"N*S.SL2", "NODES.SL2", true}, {"N*S.SL2", "NODE.SL2", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::posix::MatchesWildcard(c.pattern, c.name), c.matches)
        << c.pattern << " " << c.name;
}

}  // namespace
