// The board thread: one reading at a time through the kept reader, when the board's files
// change (their events drained in one read per wake-up, a short settling), on SIGHUP and at
// the settings' Refresh at the latest; each reading published as the new snapshot, and a line
// in the log for each change of the board's state.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "web/posix/board_watch.h"
#include "web/posix/reader_process.h"
#include "web/snapshot_store.h"

namespace web::posix {

// A pipe whose read end becomes readable when written to; written, never drained, it stays so.
struct Signal {
  int ends[2] = {-1, -1};
  Signal() {
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ends[0] = ends[1] = -1;
  }
  ~Signal() {
    for (int end : ends)
      if (end >= 0) close(end);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void Raise() const {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(ends[1], &byte, 1);
  }
  void Drain() const {
    char bytes[64];
    while (read(ends[0], bytes, sizeof bytes) > 0) {
    }
  }
};

// The board's directory: the path the server was started in, as the shell named it ($PWD,
// when that is the same directory), else the working directory's path. A path, not the
// directory: a board moved away and written anew there is the board from then on.
std::string StartDirectory();

struct BoardLoopHooks {
  std::function<void()> published;  // after each snapshot is published
};

class BoardLoop {
 public:
  BoardLoop(SnapshotStore& store, const Signal& stop, const Signal& again, BoardLoopHooks hooks,
            std::string board_directory = StartDirectory());

  // Until `stop` is raised.
  void Run();

 private:
  // One reading, published; false when the server's stop ended it. `resolve`: the board's
  // paths are resolved again for the watch.
  bool ReadOnce(bool resolve);
  void SayChanges(const BoardReading& reading, bool reader_failed);
  void SaySettingsLineEnds(bool lf_only);
  // "; CONFIG.SL2 looked for at" each place with the system's reason; `found` when one of
  // them can be opened.
  std::string WhereConfigurationWasLookedFor(const BoardReading& reading, bool& found) const;

  SnapshotStore& store_;
  const Signal& stop_;
  const Signal& again_;
  BoardLoopHooks hooks_;
  std::string board_directory_;
  ReaderProcess reader_;
  BoardWatch watch_;
  // What the log last said of each screen (none: drawn), the server's own trouble, the
  // settings file's line ends, and whether the board was ever read.
  std::array<std::optional<Fault>, kScreenCount> said_{};
  bool said_anything_ = false;
  std::string said_trouble_;
  bool said_lf_only_ = false;
  bool ever_drawn_ = false;
};

}  // namespace web::posix
