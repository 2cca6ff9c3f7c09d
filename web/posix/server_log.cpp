#include "web/posix/server_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/plain_text.h"

namespace web::posix {

namespace {

// systemd names the journal's stream in JOURNAL_STREAM as "device:inode"; standard error is
// the journal only when it is that very stream (not a shell's redirection inherited from it).
bool ToJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (!stream || fstat(STDERR_FILENO, &status) != 0) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  return device == static_cast<unsigned long long>(status.st_dev) &&
         inode == static_cast<unsigned long long>(status.st_ino);
}

}  // namespace

void Log(LogPriority priority, std::string_view text) {
  static const bool journal = ToJournal();
  std::string line;
  if (journal) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  line += "orvane-web: ";
  line += text;
  line += '\n';
  platform::posix::WriteAll(STDERR_FILENO, line);
}

}  // namespace web::posix
