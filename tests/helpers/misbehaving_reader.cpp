// A reader for orvane-web's reader tests that takes a request and then does what a broken
// reader does:
//
//   misbehaving_reader crash      ends by SIGSEGV
//   misbehaving_reader hang       never answers
//   misbehaving_reader garbage    answers bytes that are not a reading
//   misbehaving_reader oversize   announces an answer of 4 GB
//   misbehaving_reader allocate   takes 2 GB of memory, then answers "allocated"
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

bool TakeRequest() {
  unsigned char header[4];
  if (read(STDIN_FILENO, header, 4) != 4) return false;
  std::size_t length = header[0] | header[1] << 8 | header[2] << 16;
  std::vector<char> path(length);
  return length == 0 || read(STDIN_FILENO, path.data(), length) == static_cast<ssize_t>(length);
}

void Answer(const std::string& bytes) {
  [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s crash|hang|garbage|oversize|allocate\n", argv[0]);
    return 64;
  }
  const std::string mode = argv[1];
  if (!TakeRequest()) return 1;
  if (mode == "crash") {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  } else if (mode == "hang") {
    for (;;) pause();
  } else if (mode == "garbage") {
    Answer(std::string("\x10\x00\x00\x00", 4) + "not a reading!!!");
  } else if (mode == "oversize") {
    Answer("\xff\xff\xff\xff");
  } else if (mode == "allocate") {
    std::size_t size = std::size_t{2} << 30;
    char* block = new char[size];
    std::memset(block, 1, size);
    Answer(std::string("\x09\x00\x00\x00", 4) + "allocated");
    delete[] block;
  }
  for (;;) pause();
}
