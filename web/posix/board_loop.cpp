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
#include "web/posix/change_timing.h"
#include "web/posix/server_log.h"

namespace web::posix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

void BoardLoop::Run() {
  Log(LogPriority::kInfo, "reading the board in " + board_directory_);
  // Why the next reading is made: a change seen in a watched file reads the board's paths as
  // they were resolved; the others (the first, the Refresh, SIGHUP) resolve them again.
  enum class Cause { kNone, kChange, kOther } due = Cause::kOther;
  Clock::time_point next_reading = Clock::now();
  Clock::time_point last_start = Clock::now() - kFloor, last_end = last_start;
  Clock::time_point last_resolved = last_start;
  // A change seen, and when it is read; the watch rests meanwhile under a stream of changes.
  std::optional<Clock::time_point> change_read_at;
  for (;;) {
    if (due != Cause::kNone) {
      last_start = Clock::now();
      // Under changes that never stop, the Refresh never comes: the paths are resolved again
      // at least that often all the same.
      const bool resolve =
          due == Cause::kOther || last_start - last_resolved >= store_.LongestGap();
      if (resolve) last_resolved = last_start;
      if (!ReadOnce(resolve)) break;
      last_end = Clock::now();
      due = Cause::kNone;
      change_read_at.reset();
      next_reading = Clock::now() + store_.LongestGap();
      continue;
    }
    Clock::time_point now = Clock::now();
    if (change_read_at && now >= *change_read_at) {
      due = Cause::kChange;
      continue;
    }
    if (now >= next_reading) {
      due = Cause::kOther;
      continue;
    }
    Clock::time_point wake = next_reading;
    if (change_read_at) wake = std::min(wake, *change_read_at);
    auto timeout = std::chrono::ceil<milliseconds>(wake - now);
    // Not polled once a change is seen: its events until the reading are read with it.
    const bool watching = watch_.Descriptor() >= 0 && !change_read_at;
    pollfd waits[3] = {
        {stop_.ends[0], POLLIN, 0}, {again_.ends[0], POLLIN, 0}, {watch_.Descriptor(), POLLIN, 0}};
    int ready = poll(waits, watching ? 3 : 2, static_cast<int>(timeout.count()));
    if (ready <= 0) continue;
    if (waits[0].revents) break;
    if (waits[1].revents) {
      again_.Drain();
      Log(LogPriority::kInfo, "SIGHUP: reading the board again from " + board_directory_);
      due = Cause::kOther;
      continue;
    }
    if (watching && (waits[2].revents & POLLIN) && watch_.TakeEvents()) {
      const Clock::time_point seen = Clock::now();
      change_read_at = seen + kSettle;
      if (seen - last_end < kStreamGap) {
        // One change after another: the watch rests until the reading, which the floor holds
        // back.
        watch_.Pause();
        change_read_at = std::max(*change_read_at, last_start + kFloor);
      }
    }
  }
}

bool BoardLoop::ReadOnce(bool resolve) {
  // Watching again before the reading: a change from now on is seen, one before is read. The
  // events that came meanwhile are of changes this reading reads.
  if (watch_.Paused()) watch_.Resume();
  if (watch_.Descriptor() >= 0) watch_.TakeEvents();
  store_.ReadingStarted();
  const Clock::time_point start = Clock::now();
  ReadingOutcome outcome = reader_.Read(board_directory_, stop_.ends[0]);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  store_.ReadingEnded();
  if (outcome.cancelled) return false;
  if (!outcome.reading) {
    // The server's own shortage: the last good snapshot stays, stale by the store's rules.
    if (outcome.trouble != said_trouble_)
      Log(LogPriority::kError, "cannot read the board: " + outcome.trouble +
                                   " (the last snapshot is kept, and goes stale)");
    said_trouble_ = outcome.trouble;
    return true;
  }
  if (!said_trouble_.empty()) Log(LogPriority::kInfo, "the board is read again");
  said_trouble_.clear();
  BoardReading& reading = *outcome.reading;
  watch_.Watch(reading.files, board_directory_, resolve);
  SayChanges(reading, outcome.reader_failed);
  // A reader's own failure saw no settings file.
  if (!outcome.reader_failed) SaySettingsLineEnds(reading.settings_lf_only);
  std::time_t now = std::time(nullptr);
  store_.Publish(std::move(reading), now, UtcOffset(now), seconds);
  if (hooks_.published) hooks_.published();
  return true;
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

void BoardLoop::SaySettingsLineEnds(bool lf_only) {
  // The reader saw the file's first bytes; its path for the log is looked up only when there
  // is something to say.
  if (lf_only == said_lf_only_) return;
  const std::string path = HostPathOf(viewer::kSettingsFileName, board_directory_);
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
