/*
 * Builds a uniquely named directory tree and deletes it in two walks, the first to give the owner
 * access to directories, the second to remove the entries. The calls that create something make
 * missing parents first and throw when the entry itself cannot be made.
 */
#include "tests/support/temp_directory.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/file_contents.h"

namespace testing_support {

namespace {

int MakeWritable(const char* path, const struct stat* status, int type, FTW*) {
  // The mask drops the file type and keeps the permission bits: 0500 becomes 0700.
  if (type == FTW_D || type == FTW_DNR) chmod(path, (status->st_mode & 07777) | S_IRWXU);
  return 0;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  // The result is ignored and 0 returned, so one failed removal does not stop the walk.
  remove(path);
  return 0;
}

void MakeParents(const std::string& path) {
  // Starting at 1 skips the leading slash: "/a/b/c" makes "/a" and "/a/b", not the last part.
  for (std::size_t slash = path.find('/', 1); slash != path.npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

TempTree::TempTree(std::string under) {
  if (under.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    under = tmpdir && *tmpdir ? tmpdir : "/tmp";
  }
  // mkdtemp replaces the X's in place, so the pattern then holds the real name.
  std::string pattern = under + "/orvane-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + under);
  root_ = pattern;
  // Open to other users as a directory made with mkdir would be: tests run some children as
  // an unprivileged user, who must reach the files given to them inside.
  chmod(root_.c_str(), 0755);
  path_ = root_;
}

TempTree::~TempTree() {
  nftw(root_.c_str(), MakeWritable, 16, FTW_PHYS);
  // Contents go before their directory, and links are removed without being followed.
  nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempTree::Write(std::string_view relative, std::string_view bytes, int mode) const {
  std::string path = *this / relative;
  MakeParents(path);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  // Sets the exact mode, whatever the umask took away at creation.
  chmod(path.c_str(), mode);
}

void TempTree::MakeDirectory(std::string_view relative, int mode) const {
  std::string path = *this / relative;
  MakeParents(path);
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot make " + path);
  chmod(path.c_str(), mode);
}

void TempTree::Symlink(std::string_view target, std::string_view relative) const {
  std::string path = *this / relative;
  MakeParents(path);
  if (symlink(std::string(target).c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot link " + path);
}

std::string TempTree::Read(std::string_view relative) const { return ReadText(*this / relative); }

bool TempTree::Exists(std::string_view relative) const {
  struct stat status;
  // lstat looks at the link itself, so a dangling link exists.
  return lstat((*this / relative).c_str(), &status) == 0;
}

}  // namespace testing_support
