#include "web/posix/board_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/posix/dos_path.h"

namespace web::posix {

namespace {

// A directory's entries coming, going or renamed, and the directory itself going.
constexpr std::uint32_t kEntries =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// The directory of a board file: its writes too.
constexpr std::uint32_t kChanges = kEntries | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// The board's directory in its parent: only its coming and going (and its permissions), so
// that the parent's other files, written all the time, never wake the server.
constexpr std::uint32_t kBoardInParent = kEntries | IN_ATTRIB;

constexpr std::uint32_t kWrites = IN_MODIFY | IN_CLOSE_WRITE;

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsRelative(const std::string& dos_path) {
  bool drive = dos_path.size() >= 2 && dos_path[1] == ':';
  return !drive && !dos_path.empty() && dos_path[0] != '/' && dos_path[0] != '\\';
}

// An event after which a path may resolve to another directory, or to none.
bool MovesDirectories(const inotify_event& event) {
  if (event.mask & (kEntries | IN_IGNORED | IN_Q_OVERFLOW)) return true;
  // A directory's permissions: its own (no name), or a child directory's.
  return (event.mask & IN_ATTRIB) && (event.len == 0 || (event.mask & IN_ISDIR));
}

}  // namespace

std::string InBoard(const std::string& dos_path, const std::string& board_directory) {
  return IsRelative(dos_path) ? board_directory + "/" + dos_path : dos_path;
}

BoardWatch::BoardWatch() : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

BoardWatch::~BoardWatch() {
  if (descriptor_ >= 0) close(descriptor_);
}

void BoardWatch::Watch(const std::vector<std::string>& dos_paths,
                       const std::string& board_directory, bool again) {
  if (resolved_ && !again && dos_paths == dos_paths_ && board_directory == board_directory_) return;
  std::map<std::string, Watched> wanted;
  auto want = [&](const std::string& directory, std::uint32_t mask, const std::string& name) {
    Watched& watched = wanted[directory];
    watched.directory = directory;
    watched.mask |= mask;
    watched.names.insert(Upper(name));
  };
  for (const std::string& dos_path : dos_paths) {
    platform::posix::HostPath host = platform::posix::ResolveDosPath(
        InBoard(dos_path, board_directory), platform::posix::DriveFromEnvironment);
    if (host.error != 0 || host.name.empty()) continue;
    want(host.directory.empty() ? "." : host.directory, kChanges, host.name);
  }
  // The board's directory itself in its parent: a board that has gone is seen when it comes
  // back (made anew, or moved back), not only at the next Refresh.
  if (std::size_t slash = board_directory.find_last_of('/');
      slash != std::string::npos && slash + 1 < board_directory.size())
    want(slash == 0 ? "/" : board_directory.substr(0, slash), kBoardInParent,
         board_directory.substr(slash + 1));
  wanted_ = std::move(wanted);
  dos_paths_ = dos_paths;
  board_directory_ = board_directory;
  resolved_ = true;
  Arm();
}

void BoardWatch::Arm() {
  if (descriptor_ < 0) return;
  // Two spellings of one directory ("." and its full path, say) give the same watch
  // descriptor: its names are the union of both, and so is its mask (a watch added again
  // takes the mask of the last call).
  std::map<int, Watched> watches;
  for (const auto& [directory, wanted] : wanted_) {
    int watch = inotify_add_watch(descriptor_, directory.c_str(), wanted.mask);
    if (watch < 0) continue;
    auto [entry, added] = watches.try_emplace(watch, wanted);
    if (added) continue;
    Watched& shared = entry->second;
    shared.names.insert(wanted.names.begin(), wanted.names.end());
    if (wanted.mask != shared.mask) {
      shared.mask |= wanted.mask;
      inotify_add_watch(descriptor_, directory.c_str(), shared.mask);
    }
  }
  for (const auto& [watch, entry] : watches_)
    if (watches.count(watch) == 0) inotify_rm_watch(descriptor_, watch);
  watches_ = std::move(watches);
  paused_ = false;
}

void BoardWatch::Pause() {
  // The watches keep the rare events (a directory's entries, a file's times), which leaves the
  // kernel nothing to redo on a directory's children when they are armed again.
  for (const auto& [watch, entry] : watches_)
    if (entry.mask & kWrites)
      inotify_add_watch(descriptor_, entry.directory.c_str(), entry.mask & ~kWrites);
  paused_ = true;
}

void BoardWatch::Resume() {
  if (!paused_) return;
  paused_ = false;
  if (!resolved_) {
    Arm();
    return;
  }
  for (const auto& [watch, entry] : watches_) {
    if (!(entry.mask & kWrites)) continue;
    // The same path naming another directory by now: every watch is made again.
    if (inotify_add_watch(descriptor_, entry.directory.c_str(), entry.mask) != watch) {
      resolved_ = false;
      Arm();
      return;
    }
  }
}

bool BoardWatch::TakeEvents() {
  bool relevant = false;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    ssize_t got = read(descriptor_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (MovesDirectories(*event)) resolved_ = false;
      if (event->mask & IN_Q_OVERFLOW) {
        relevant = true;
        continue;
      }
      auto watch = watches_.find(event->wd);
      if (watch == watches_.end()) continue;
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        relevant = true;
        if (event->mask & IN_IGNORED) watches_.erase(watch);
        continue;
      }
      if (event->len > 0 && watch->second.names.count(Upper(event->name))) relevant = true;
    }
    // A buffer not filled held every event there was: no second read to learn that.
    if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer)
      break;
  }
  return relevant;
}

}  // namespace web::posix
