// A second process for the lock tests: another BBS node, or a DOS emulator, holding a region
// lock on a shared file.
//
//   lock_holder hold  PATH ofd|posix OFFSET LENGTH   lock the region (write lock), print
//       "locked"; at the first input line release it and print "released"; end at end of input
//   lock_holder probe PATH ofd|posix OFFSET LENGTH   print "free" when a write lock on the
//       region could be taken now, "locked" when another holds part of it
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/region_lock.h"

namespace {

int SetLock(int descriptor, bool ofd, short type, long offset, long length) {
  struct flock lock = platform::posix::RegionLock(type, offset, length);
  return fcntl(descriptor, ofd ? F_OFD_SETLK : F_SETLK, &lock);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s hold|probe PATH ofd|posix OFFSET LENGTH\n", argv[0]);
    return 2;
  }
  const std::string action = argv[1], kind = argv[3];
  const bool ofd = kind == "ofd";
  const long offset = std::strtol(argv[4], nullptr, 10), length = std::strtol(argv[5], nullptr, 10);
  setvbuf(stdout, nullptr, _IONBF, 0);
  int descriptor = open(argv[2], O_RDWR);
  if (descriptor < 0) {
    std::printf("failed %s\n", std::strerror(errno));
    return 1;
  }
  if (action == "probe") {
    if (SetLock(descriptor, ofd, F_WRLCK, offset, length) == 0) {
      std::printf("free\n");
    } else if (errno == EAGAIN || errno == EACCES) {
      std::printf("locked\n");
    } else {
      std::printf("failed %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (SetLock(descriptor, ofd, F_WRLCK, offset, length) != 0) {
    std::printf("failed %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("locked\n");
  char line[64];
  if (std::fgets(line, sizeof line, stdin)) {
    SetLock(descriptor, ofd, F_UNLCK, offset, length);
    std::printf("released\n");
    while (std::fgets(line, sizeof line, stdin)) {
    }
  }
  return 0;
}
