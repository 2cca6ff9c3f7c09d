// Changes to the board's files, through inotify on the directories they are in: a node
// writing a file (or a DOS emulator writing it through the host) shows up as an event here.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace web::posix {

// A DOS path of the board as a path the host finds from anywhere: a relative one is in
// `board_directory`.
std::string InBoard(const std::string& dos_path, const std::string& board_directory);

class BoardWatch {
 public:
  BoardWatch();
  ~BoardWatch();
  BoardWatch(const BoardWatch&) = delete;
  BoardWatch& operator=(const BoardWatch&) = delete;

  // Watches the directories of these files (DOS paths, as the board names them; a relative
  // one is in `board_directory`) for changes to them, and the board's directory in its
  // parent; what was watched before and is not named now is no longer watched.
  //
  // The paths are resolved to host directories again only when they or the board's directory
  // differ from the last call's, when an entry of a watched directory has come, gone or been
  // renamed since (any entry: a directory of a path among them), or when `again` asks for it;
  // else the watches stand as they are, with no call to the host.
  void Watch(const std::vector<std::string>& dos_paths, const std::string& board_directory,
             bool again = true);

  // Stops watching the files' writes: under nodes at full speed the kernel's queue fills
  // faster than it is worth reading. Resume watches them again; a reading made after it sees
  // every change made before it. The descriptor is not polled meanwhile.
  void Pause();
  void Resume();
  bool Paused() const { return paused_; }

  // The descriptor to poll; readable when events are waiting.
  int Descriptor() const { return descriptor_; }
  // Takes the waiting events in one read (a burst of them fits its buffer); true when one was
  // about a watched file.
  bool TakeEvents();

 private:
  struct Watched {
    std::string directory;
    std::uint32_t mask = 0;
    // The names in it that matter (upper-cased, since the board's files are found whatever
    // their letter case).
    std::set<std::string> names;
  };

  // Adds the watches wanted and removes the others.
  void Arm();

  int descriptor_ = -1;
  bool paused_ = false;
  // The paths last resolved, and whether the host's directories may since have changed.
  std::vector<std::string> dos_paths_;
  std::string board_directory_;
  bool resolved_ = false;
  // By directory, as its path was spelt.
  std::map<std::string, Watched> wanted_;
  // By watch descriptor: two spellings of one directory share one.
  std::map<int, Watched> watches_;
};

}  // namespace web::posix
