// A second process for the library's tests: another BBS node at work on a shared file.
//
//   other_node hold PATH OFFSET LENGTH MILLISECONDS   take a write lock on the region (an
//       open-file-description lock, as a node of this port takes it), print "locked", keep it
//       for that long, release it, print "released"
//   other_node append PATH COUNT BYTE                 lengthen the file by COUNT bytes of value
//       BYTE through an open of its own, print "appended"
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/region_lock.h"

namespace {

int Fail(const char* what) {
  std::printf("failed %s: %s\n", what, std::strerror(errno));
  return 1;
}

int Hold(const char* path, long offset, long length, long milliseconds) {
  int descriptor = open(path, O_RDWR);
  if (descriptor < 0) return Fail("open");
  struct flock lock = platform::posix::RegionLock(F_WRLCK, offset, length);
  if (fcntl(descriptor, F_OFD_SETLK, &lock) != 0) return Fail("lock");
  std::printf("locked\n");
  timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  lock.l_type = F_UNLCK;
  if (fcntl(descriptor, F_OFD_SETLK, &lock) != 0) return Fail("unlock");
  std::printf("released\n");
  close(descriptor);
  return 0;
}

int Append(const char* path, long count, int byte) {
  int descriptor = open(path, O_WRONLY | O_APPEND);
  if (descriptor < 0) return Fail("open");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count),
                                   static_cast<unsigned char>(byte));
  if (write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return Fail("write");
  close(descriptor);
  std::printf("appended\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string action = argc > 1 ? argv[1] : "";
  if (action == "hold" && argc == 6)
    return Hold(argv[2], std::strtol(argv[3], nullptr, 10), std::strtol(argv[4], nullptr, 10),
                std::strtol(argv[5], nullptr, 10));
  if (action == "append" && argc == 5)
    return Append(argv[2], std::strtol(argv[3], nullptr, 10), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: %s hold PATH OFFSET LENGTH MS | append PATH COUNT BYTE\n", argv[0]);
  return 2;
}
