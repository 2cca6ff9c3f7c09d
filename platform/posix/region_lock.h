// A byte range of a file, counted from its start, as fcntl's record locks take it.
#pragma once

#include <fcntl.h>

namespace platform::posix {

inline struct flock RegionLock(short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  return lock;
}

}  // namespace platform::posix
