// orvane-web's reader: started once by the server and kept. Each request on standard input
// (a length and the board's directory) is one reading of the board there, from fresh module
// state; the reading goes back on standard output as a length and its encoded bytes. It ends
// when the server closes its end, or with the server.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bbslib/bbs_config.h"
#include "platform/posix/plain_text.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/text_presenter.h"
#include "platform/services.h"
#include "viewer/settings_file.h"
#include "web/board_reading.h"
#include "web/posix/reader_process.h"
#include "web/reading_codec.h"
#include "web/reading_files.h"

namespace {

std::uint32_t LengthAt(const char* bytes) {
  const auto byte = [&](int i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The next request: its length and the directory, most often taken in one read. The server
// sends one and waits for its reading, but what comes after a request is kept all the same.
std::optional<std::string> NextRequest() {
  static std::string pending;
  char bytes[4096];
  for (;;) {
    if (pending.size() >= 4) {
      const std::uint32_t length = LengthAt(pending.data());
      if (length > web::posix::kLongestRequest) return std::nullopt;
      if (pending.size() >= 4 + std::size_t{length}) {
        std::string directory = pending.substr(4, length);
        pending.erase(0, 4 + std::size_t{length});
        return directory;
      }
    }
    ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    pending.append(bytes, static_cast<std::size_t>(got));
  }
}

// A directory that is no more: where a board that has gone is read, so that every board file
// is missing there, as it is for the viewer, while SLBBS still names its own place.
int Nowhere() {
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary && *temporary ? temporary : "/tmp") + "/orvane-web-reader.XXXXXX";
  if (!mkdtemp(pattern.data())) return -1;
  int directory = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  rmdir(pattern.c_str());
  return directory;
}

web::BoardReading ReadIn(const std::string& directory, int nowhere) {
  if (chdir(directory.c_str()) == 0 || (nowhere >= 0 && fchdir(nowhere) == 0))
    return web::ReadBoard();
  // With no place to stand, the configuration is what cannot be found.
  web::BoardReading reading;
  reading.files = {viewer::kSettingsFileName};
  for (const platform::CountedString& path : bbslib::ConfigSearchPaths())
    reading.files.push_back(path.str());
  reading.faults.fill(web::Fault{0, {"ERROR:  Can't Open Config File!"}});
  return reading;
}

// The settings file's line ends, from the bytes its first read got.
bool SettingsLfOnly(const web::ReadingFiles& files) {
  std::optional<std::string_view> start = files.KeptStart(4096);
  return start && start->find('\n') != std::string_view::npos &&
         start->find('\r') == std::string_view::npos;
}

}  // namespace

int main(int argc, char**) {
  // The readings are binary, for the server's pipe: a terminal would take their bytes (board
  // text among them) as its own controls.
  if (argc != 1 || isatty(STDIN_FILENO) || isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: orvane-web's own reader, started by the server, not for a terminal\n",
                 web::posix::kReaderProgramName);
    return 64;
  }
  // Never left behind by a server that is gone, even in the middle of a wait for a lock; and
  // not ended by the signals that end the server (a service's stop, a Ctrl-C), which sends
  // them to its whole group: the server ends its reader itself.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal_number, SIG_IGN);
  platform::posix::InstallHostServices();
  // No keys ever come; a wait for a node's lock sleeps until the lock goes.
  static platform::posix::TextKeyboard no_keys;
  platform::CurrentServices().keyboard = &no_keys;
  const int nowhere = Nowhere();

  // The reply, its length first, in one buffer kept from one reading to the next.
  std::vector<std::uint8_t> reply;
  while (std::optional<std::string> directory = NextRequest()) {
    reply.assign(4, 0);
    {
      // Services with state of their own are fresh for each reading too: the handles a fault
      // left open close with the file service of their reading, and the clock has seen no
      // midnight.
      platform::posix::PosixFileService host_files;
      web::ReadingFiles files(host_files, viewer::kSettingsFileName);
      platform::posix::PosixClock clock;
      platform::Services& services = platform::CurrentServices();
      services.files = &files;
      services.clock = &clock;
      web::BoardReading reading = ReadIn(*directory, nowhere);
      reading.settings_lf_only = SettingsLfOnly(files);
      web::AppendReading(reading, reply);
      services.files = nullptr;
      services.clock = nullptr;
    }
    const std::size_t length = reply.size() - 4;
    for (int i = 0; i < 4; ++i) reply[i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!platform::posix::WriteAll(
            STDOUT_FILENO,
            std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())))
      return 1;
  }
  return 0;
}
