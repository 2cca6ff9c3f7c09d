#include "web/posix/board_loop.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/cp437.h"
#include "platform/posix/dos_path.h"
#include "viewer/settings_file.h"
#include "web/posix/server_log.h"

namespace web::posix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A node's write is a few system calls: a change is read this long after its first event,
// when the node is done with it.
constexpr milliseconds kSettle{5};
// The floor between the starts of two readings under a stream of changes (the next one seen
// this soon after a reading ends): beside nodes at full speed a reading some thirty times a
// second, and a change still at a page within 50 ms. A change on a quiet board has no floor.
constexpr milliseconds kFloor{30};
constexpr milliseconds kStreamGap{10};

int UtcOffset(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff);
}

bool SameDirectory(const char* a, const char* b) {
  struct stat first {
  }, second{};
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string Utf8(const std::string& cp437) { return platform::Cp437ToUtf8(cp437); }

std::string FaultText(const Fault& fault) {
  std::string text = "code " + std::to_string(fault.code) + ":";
  for (std::size_t i = 0; i < fault.lines.size(); ++i)
    text += (i == 0 ? " " : " / ") + Utf8(fault.lines[i]);
  return text;
}

// The host's reason for a file that cannot be opened for reading, or "found".
std::string ReasonAt(const std::string& path) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::strerror(errno);
  close(descriptor);
  return "found";
}

std::string HostPathOf(const std::string& dos_path, const std::string& board_directory) {
  return platform::posix::ResolveDosPath(InBoard(dos_path, board_directory),
                                         platform::posix::DriveFromEnvironment)
      .path;
}

}  // namespace

std::string StartDirectory() {
  const char* shell = std::getenv("PWD");
  if (shell && shell[0] == '/' && SameDirectory(shell, ".")) return shell;
  char path[4096];
  if (getcwd(path, sizeof path)) return path;
  return shell && shell[0] == '/' ? shell : ".";
}

BoardLoop::BoardLoop(SnapshotStore& store, const Signal& stop, const Signal& again,
                     BoardLoopHooks hooks, std::string board_directory)
    : store_(store),
      stop_(stop),
      again_(again),
      hooks_(std::move(hooks)),
      board_directory_(std::move(board_directory)),
      reader_({FindReaderProgram()}) {}

bool BoardLoop::Stopped() const {
  pollfd wait{stop_.ends[0], POLLIN, 0};
  return poll(&wait, 1, 0) > 0;
}

void BoardLoop::Run() {
  Log(LogPriority::kInfo, "reading the board in " + board_directory_);
  bool due = true;
  Clock::time_point next_reading = Clock::now();
  Clock::time_point last_start = Clock::now() - kFloor, last_end = last_start;
  // A change seen, and when it is read: the watch rests meanwhile.
  std::optional<Clock::time_point> change_read_at;
  while (!Stopped()) {
    if (due) {
      last_start = Clock::now();
      ReadOnce();
      last_end = Clock::now();
      due = false;
      change_read_at.reset();
      next_reading = Clock::now() + store_.LongestGap();
      continue;
    }
    Clock::time_point now = Clock::now();
    if (now >= next_reading || (change_read_at && now >= *change_read_at)) {
      due = true;
      continue;
    }
    Clock::time_point wake = next_reading;
    if (change_read_at) wake = std::min(wake, *change_read_at);
    auto timeout = std::chrono::ceil<milliseconds>(wake - now);
    const bool watching = watch_.Descriptor() >= 0 && !watch_.Paused();
    pollfd waits[3] = {
        {stop_.ends[0], POLLIN, 0}, {again_.ends[0], POLLIN, 0}, {watch_.Descriptor(), POLLIN, 0}};
    int ready = poll(waits, watching ? 3 : 2, static_cast<int>(timeout.count()));
    if (ready <= 0) continue;
    if (waits[0].revents) break;
    if (waits[1].revents) {
      again_.Drain();
      Log(LogPriority::kInfo, "SIGHUP: reading the board again from " + board_directory_);
      due = true;
      continue;
    }
    if (watching && (waits[2].revents & POLLIN) && watch_.TakeEvents()) {
      watch_.Pause();
      const Clock::time_point seen = Clock::now();
      change_read_at = seen + kSettle;
      if (seen - last_end < kStreamGap)
        change_read_at = std::max(*change_read_at, last_start + kFloor);
    }
  }
}

void BoardLoop::ReadOnce() {
  // Watching again before the reading: a change from now on is seen, one before is read.
  watch_.Resume();
  store_.ReadingStarted();
  const Clock::time_point start = Clock::now();
  ReadingOutcome outcome = reader_.Read(board_directory_, stop_.ends[0]);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  store_.ReadingEnded();
  if (Stopped()) return;
  if (!outcome.reading) {
    // The server's own shortage: the last good snapshot stays, stale by the store's rules.
    if (outcome.trouble != said_trouble_)
      Log(LogPriority::kError, "cannot read the board: " + outcome.trouble +
                                   " (the last snapshot is kept, and goes stale)");
    said_trouble_ = outcome.trouble;
    return;
  }
  if (!said_trouble_.empty()) Log(LogPriority::kInfo, "the board is read again");
  said_trouble_.clear();
  BoardReading& reading = *outcome.reading;
  watch_.Watch(reading.files, board_directory_);
  SayChanges(reading, outcome.reader_failed);
  SaySettingsLineEnds();
  std::time_t now = std::time(nullptr);
  store_.Publish(std::move(reading), now, UtcOffset(now), seconds);
  if (hooks_.published) hooks_.published();
}

std::string BoardLoop::WhereConfigurationWasLookedFor(const BoardReading& reading,
                                                      bool& found) const {
  std::string text;
  std::set<std::string> places;
  found = false;
  for (const std::string& file : reading.files) {
    if (!file.ends_with("CONFIG.SL2")) continue;
    std::string path = HostPathOf(file, board_directory_);
    if (!places.insert(path).second) continue;
    std::string reason = ReasonAt(path);
    found |= reason == "found";
    text += (text.empty() ? "; CONFIG.SL2 looked for at " : ", ") + path + " (" + reason + ")";
  }
  return text;
}

void BoardLoop::SayChanges(const BoardReading& reading, bool reader_failed) {
  bool drawn = false;
  for (const std::optional<Fault>& fault : reading.faults) drawn |= !fault;
  bool every_screen = true;
  for (const std::optional<Fault>& fault : reading.faults)
    every_screen &= fault && *fault == *reading.faults[0];
  bool changed = false;
  for (int screen = 0; screen < kScreenCount; ++screen)
    changed |= reading.faults[screen] != said_[screen];

  bool all_drawn = true, all_said = true;
  for (int screen = 0; screen < kScreenCount; ++screen) {
    all_drawn &= !reading.faults[screen];
    all_said &= said_[screen].has_value();
  }

  if (changed && reader_failed) {
    Log(LogPriority::kError,
        "the reader failed, every screen with " + FaultText(*reading.faults[0]));
  } else if (changed && all_drawn && all_said) {
    Log(LogPriority::kInfo, "every screen is read again");
  } else if (changed && every_screen) {
    // Before any drawing: the settings or the configuration, or no board at all.
    bool found = false;
    const std::string places = WhereConfigurationWasLookedFor(reading, found);
    std::string where;
    struct stat directory {};
    if (stat(board_directory_.c_str(), &directory) != 0)
      where = (ever_drawn_ ? "the board's directory has gone: " : "no board's directory at ") +
              board_directory_ + " (" + std::strerror(errno) + ")";
    else if (!found)
      where = (ever_drawn_ ? "the board has gone from " : "no board in ") + board_directory_;
    else
      where = "the board in " + board_directory_;
    Log(LogPriority::kError,
        where + ": every screen fails with " + FaultText(*reading.faults[0]) + places);
  } else if (changed) {
    for (int screen = 0; screen < kScreenCount; ++screen) {
      const std::optional<Fault>& fault = reading.faults[screen];
      if (fault == said_[screen]) continue;
      if (fault)
        Log(LogPriority::kError,
            std::string("the ") + kScreenNames[screen] + " screen fails with " + FaultText(*fault));
      else if (said_anything_)
        Log(LogPriority::kInfo,
            std::string("the ") + kScreenNames[screen] + " screen is read again");
    }
  }
  said_ = reading.faults;
  said_anything_ = true;
  ever_drawn_ |= drawn;
}

void BoardLoop::SaySettingsLineEnds() {
  std::string path = HostPathOf(viewer::kSettingsFileName, board_directory_);
  bool lf_only = false;
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    char bytes[4096];
    ssize_t got = read(descriptor, bytes, sizeof bytes);
    close(descriptor);
    std::string_view text(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
    lf_only =
        text.find('\n') != std::string_view::npos && text.find('\r') == std::string_view::npos;
  }
  if (lf_only && !said_lf_only_)
    Log(LogPriority::kWarning,
        path +
            " has lines that end in LF alone, so it is read as no settings (the default "
            "colours and refresh): convert it to CR LF line ends, for example with "
            "\"unix2dos " +
            path + "\" or \"sed -i 's/$/\\r/' " + path + "\"");
  else if (!lf_only && said_lf_only_)
    Log(LogPriority::kInfo, path + " has CR LF line ends again and is read");
  said_lf_only_ = lf_only;
}

}  // namespace web::posix
