// What the viewer's end-to-end proofs share: a sample board in a temporary directory, the
// viewer run on it in a terminal, other programs run beside it, and the board's files as they
// stand, to compare before and after.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/terminal_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_directory.h"
#include "tools/bbs_files.h"
#include "tools/sample_bbs.h"

namespace e2e {

inline const std::string kViewer = ORVANE_BINARY;
inline const std::string kToolsDir = ORVANE_TOOLS_DIR;
inline const std::string kHelpersDir = ORVANE_HELPERS_DIR;

// The settings file that has the viewer redraw on every pass of its wait.
inline constexpr const char* kRefreshAlways = "[General]\rRefresh=0\r";

// The key line on the frame's bottom edge.
inline const std::string kKeyLine =
    " F1=Main Screen  F2=Call Log  F3=Node Status  <SPACEBAR>=Quit ";

// One file of the board as it stands: its bytes and when it was last written.
struct FileState {
  tools::Bytes bytes;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};
using Snapshot = std::map<std::string, FileState>;

class SampleBoard {
 public:
  // A sample board of `nodes` nodes, its orvane.ini replaced by `ini` (none: the sample's own).
  explicit SampleBoard(int nodes = 8, std::optional<std::string> ini = kRefreshAlways);

  const std::filesystem::path& Directory() const { return directory_; }
  std::filesystem::path File(const std::string& name) const { return directory_ / name; }
  const tools::SampleBbs& Sample() const { return sample_; }

  // Every file in the board's directory.
  Snapshot Take() const;
  // The viewer in a terminal of its own, working in the board's directory.
  TerminalOptions ViewerOptions() const;

 private:
  testing_support::TempTree scratch_;
  std::filesystem::path directory_;
  tools::SampleBbs sample_;
};

// The names of the files that differ between two snapshots (or are in one only).
std::vector<std::string> ChangedFiles(const Snapshot& before, const Snapshot& after);

// A program run beside the viewer. Its standard input and output are pipes the test holds
// (when asked for); its standard error goes to a file; `environment` (NAME=value) comes before
// the test's own.
class Process : public testing_support::ChildProcess {
 public:
  Process(const std::vector<std::string>& arguments, const std::filesystem::path& error_path,
          bool with_pipes = false, std::vector<std::string> environment = {})
      : ChildProcess(arguments, {.pipes = with_pipes,
                                 .error_path = error_path.string(),
                                 .environment = std::move(environment)}) {}
};

inline const std::string kLockHolder = kHelpersDir + "/lock_holder";

// Another process holding a region of a file locked, as a node does while it changes a record
// (with a lock of either kind: a DOS emulator's, or a Unix program's).
class HeldLock {
 public:
  HeldLock(const std::filesystem::path& file, const char* kind, std::size_t offset,
           std::size_t length)
      : holder_({kLockHolder, "hold", file.string(), kind, std::to_string(offset),
                 std::to_string(length)},
                file.parent_path().parent_path() / "lock_holder.txt", true) {}
  bool Held() { return holder_.ReadLine() == "locked"; }
  bool Release() {
    holder_.WriteLine("release");
    return holder_.ReadLine() == "released";
  }

 private:
  Process holder_;
};

// The frame's characters as the terminal shows them: double lines, or (without UTF-8, from the
// terminal's line-drawing set) single ones.
struct FrameGlyphs {
  char32_t top_left, top_right, bottom_left, bottom_right, vertical, horizontal;
};
FrameGlyphs FrameOf(bool utf8);

// The screen whose subtitle is `subtitle` (" Main Screen ", " Call Log ", " Node Status ") is
// drawn whole: the frame's corners, the title, the subtitle on the rule and the key line.
bool ShowsScreen(const Terminal& terminal, const std::string& subtitle, bool utf8 = true);
bool WaitForScreen(Terminal& terminal, const std::string& subtitle,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10), bool utf8 = true);
// Fails the test unless that screen comes up whole in time; the failure shows the screen as it
// stood.
void AwaitScreen(Terminal& terminal, const std::string& subtitle);

// Every row of the screen end to end, so that a message that wrapped at column 80 reads whole.
std::string FlatScreen(const Terminal& terminal);
// Waits until `text` stands anywhere on the screen (FlatScreen).
bool WaitForScreenText(Terminal& terminal, const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace e2e
