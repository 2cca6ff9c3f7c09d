// Runs a program as an ordinary user, so that a file's permissions mean to it what they mean to
// a Sysop's login: root reads and writes any file whatever its mode.
//
//   unprivileged PROGRAM [ARGUMENT...]   as root: drop to nobody (65534) and run it; as
//       anyone else: just run it. Exit code 126 when the user cannot be changed.
#include <grp.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  if (geteuid() == 0) {
    constexpr gid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
        setuid(0) == 0) {
      std::perror("unprivileged: cannot become nobody");
      return 126;
    }
  }
  execv(argv[1], argv + 1);
  std::perror("unprivileged: cannot run the program");
  return 127;
}
