// Changes to the board's files, through inotify on the directories they are in: a node
// writing a file (or a DOS emulator writing it through the host) shows up as an event here.
#pragma once

#include <chrono>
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
  void Watch(const std::vector<std::string>& dos_paths, const std::string& board_directory);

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
  // Adds the watches wanted and removes the others.
  void Arm();

  int descriptor_ = -1;
  bool paused_ = false;
  // By directory: the names in it that matter.
  std::map<std::string, std::set<std::string>> wanted_;
  // By watch descriptor: the directory and the names in it that matter (upper-cased, since the
  // board's files are found whatever their letter case).
  std::map<int, std::pair<std::string, std::set<std::string>>> watches_;
};

}  // namespace web::posix
