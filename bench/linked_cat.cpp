// cat of one file, linked as orvane is (the C++ library, ncursesw, tinfo): what starting a
// program with those libraries costs before it does any work of its own.
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    // The libraries' entry points are used, so that the link keeps every one of them.
    std::string version = curses_version();
    return version.empty() ? 1 : 2;
  }
  int descriptor = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return 1;
  static char bytes[1 << 16];
  for (ssize_t got; (got = read(descriptor, bytes, sizeof bytes)) > 0;)
    if (write(STDOUT_FILENO, bytes, static_cast<std::size_t>(got)) != got) return 1;
  return 0;
}
