#include "web/posix/board_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/posix/dos_path.h"

namespace web::posix {

namespace {

constexpr std::uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                   IN_MOVE_SELF;

constexpr std::uint32_t kResting = kChanges & ~(IN_MODIFY | IN_CLOSE_WRITE);

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsRelative(const std::string& dos_path) {
  bool drive = dos_path.size() >= 2 && dos_path[1] == ':';
  return !drive && !dos_path.empty() && dos_path[0] != '/' && dos_path[0] != '\\';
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
                       const std::string& board_directory) {
  std::map<std::string, std::set<std::string>> wanted;
  for (const std::string& dos_path : dos_paths) {
    platform::posix::HostPath host = platform::posix::ResolveDosPath(
        InBoard(dos_path, board_directory), platform::posix::DriveFromEnvironment);
    if (host.error != 0 || host.name.empty()) continue;
    wanted[host.directory.empty() ? "." : host.directory].insert(Upper(host.name));
  }
  // The board's directory itself in its parent: a board that has gone is seen when it comes
  // back (made anew, or moved back), not only at the next Refresh.
  if (std::size_t slash = board_directory.find_last_of('/');
      slash != std::string::npos && slash + 1 < board_directory.size())
    wanted[slash == 0 ? "/" : board_directory.substr(0, slash)].insert(
        Upper(board_directory.substr(slash + 1)));
  wanted_ = std::move(wanted);
  Arm();
}

void BoardWatch::Arm() {
  if (descriptor_ < 0) return;
  // Two spellings of one directory ("." and its full path, say) give the same watch
  // descriptor: its names are the union of both.
  std::map<int, std::pair<std::string, std::set<std::string>>> watches;
  for (const auto& [directory, names] : wanted_) {
    // Adding a watch again for the same directory gives its descriptor back.
    int watch = inotify_add_watch(descriptor_, directory.c_str(), kChanges);
    if (watch < 0) continue;
    auto [entry, added] = watches.try_emplace(watch, directory, names);
    if (!added) entry->second.second.insert(names.begin(), names.end());
  }
  for (const auto& [watch, entry] : watches_)
    if (watches.count(watch) == 0) inotify_rm_watch(descriptor_, watch);
  watches_ = std::move(watches);
}

void BoardWatch::Pause() {
  // The watches keep the rare events (a directory's entries, a file's times), which leaves the
  // kernel nothing to redo on a directory's children when they are armed again.
  for (const auto& [watch, entry] : watches_)
    inotify_add_watch(descriptor_, entry.first.c_str(), kResting);
  paused_ = true;
}

void BoardWatch::Resume() {
  if (!paused_) return;
  paused_ = false;
  Arm();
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
      if (event->len > 0 && watch->second.second.count(Upper(event->name))) relevant = true;
    }
    // A buffer not filled held every event there was: no second read to learn that.
    if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer)
      break;
  }
  return relevant;
}

}  // namespace web::posix
