/*
 * Finds CONFIG.SL2, loads its single record into the module's one shared state, and opens the node
 * and chat files on request. InitBbsConfig must run first, because it clears that state and sets
 * the open mode. OpenBbsConfig then searches, checks the size, opens the file, loads the record
 * through ReloadBbsConfig and copies the node numbers out, which the node and chat steps need. A
 * file that can't be found or opened gives false with everything closed, while a wrong size or an
 * old version ends the program.
 */
#include "bbslib/bbs_config.h"

#include <string>
#include <vector>

#include "bbslib/board_files.h"
#include "bbslib/node_chat_files.h"
#include "bbslib/pause_ticks.h"
#include "bbslib/records.h"
#include "bbslib/shared_file.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/program.h"
#include "platform/services.h"

namespace bbslib {

using platform::CountedString;

namespace {

BbsConfigState state;
// Outside the module's state: a start-up makes the state fresh, not the program's kind.
bool read_access_only = false;

std::uint8_t SharedOpenMode() {
  return read_access_only ? platform::dos::kSharedRead : platform::dos::kSharedReadWrite;
}

constexpr std::size_t kLongestHomeFromEnvironment = 60;
constexpr std::uint8_t kConfigSearchMask = platform::dos::kReadOnly | platform::dos::kArchive;

// Serves both a file of the wrong size and a record of too old a version. It never returns, so
// callers need no error path after it.
[[noreturn]] void VersionMismatch() {
  platform::TheConsole().WriteLn("Version mismatch -- Please run CONFIG program");
  CloseBbsFiles();
  platform::EndProgram(1);
}

// The directory SLBBS names, as far as the search takes it.
CountedString HomeFromEnvironment() {
  std::string home = platform::GetEnvironment("SLBBS");
  return CountedString(std::string_view(home).substr(0, kLongestHomeFromEnvironment));
}

// Changes home_path itself, not a copy, so the later joins with a file name need no separator
// added.
bool FindConfig(platform::FoundFile& found) {
  AddBackslash(state.home_path);
  return platform::Files().FindFirst(ConfigPath(state.home_path).view(), kConfigSearchMask,
                                     found) == 0;
}

}  // namespace

std::int16_t BbsConfigRecord::NodeNumber() const {
  return GetI16(bytes.data() + config_layout::kNodeNumber);
}
std::int16_t BbsConfigRecord::NodeCount() const {
  return GetI16(bytes.data() + config_layout::kNodeCount);
}
std::int16_t BbsConfigRecord::ConfigVersion() const {
  return GetI16(bytes.data() + config_layout::kConfigVersion);
}
CountedString BbsConfigRecord::SystemDir() const {
  return CountedString::Decode(bytes.data() + config_layout::kSystemDir,
                               config_layout::kSystemDirRoom);
}
CountedString BbsConfigRecord::DataDir() const {
  return CountedString::Decode(bytes.data() + config_layout::kDataDir,
                               config_layout::kDataDirCapacity);
}
CountedString BbsConfigRecord::ChatDir() const {
  return CountedString::Decode(bytes.data() + config_layout::kChatDir, config_layout::kChatDirRoom);
}
std::uint8_t BbsConfigRecord::DelayMethodByte() const { return bytes[config_layout::kDelayMethod]; }

BbsConfigState& BbsConfigModule() { return state; }

// Sets the open mode at once as well as the switch, so a call made after InitBbsConfig still takes
// effect.
void UseReadAccessOnly(bool only) {
  read_access_only = only;
  platform::FileMode() = SharedOpenMode();
}

std::vector<CountedString> ConfigSearchPaths() {
  std::vector<CountedString> paths{ConfigPath(CountedString())};
  if (CountedString home = HomeFromEnvironment(); !home.empty()) {
    AddBackslash(home);
    paths.push_back(ConfigPath(home));
  }
  return paths;
}

void InitBbsConfig() {
  state = BbsConfigState{};
  platform::FileMode() = SharedOpenMode();
  NodeBuffer().fill(0);
}

bool OpenBbsConfig(int flags) {
  // Without kOpenConfig the search is skipped but the record is still reloaded, so the config file
  // must already be open from an earlier call.
  bool success = true;
  if (flags & kOpenConfig) {
    platform::FoundFile found;
    bool found_config = FindConfig(found);
    // SLBBS is consulted only when no home path was set; a path set beforehand is the sole place
    // searched.
    if (!found_config && state.home_path.empty()) {
      state.home_path = HomeFromEnvironment();
      found_config = FindConfig(found);
    }
    if (!found_config) {
      success = false;
    } else {
      if (found.size != config_layout::kSize) VersionMismatch();
      state.config_file.Assign(ConfigPath(state.home_path).view());
      // The whole record is the transfer unit, which is why ReloadBbsConfig reads a count of 1.
      if (state.config_file.OpenExisting(config_layout::kSize) != 0)
        success = false;
      else
        state.ConfigOpen = true;
    }
  }
  if (success) {
    ReloadBbsConfig();
    state.ConfigVersion = state.record.ConfigVersion();
    // A count of 1 leaves the board single-node; 2 or more makes it multinode.
    Multinode() = state.record.NodeCount() > 1;
    DelayMethod() = state.record.DelayMethodByte();
    if (state.ConfigVersion < kLowestConfigVersion) VersionMismatch();
    state.NodeNumber = state.record.NodeNumber();
    state.NodeCount = state.record.NodeCount();
  }
  // These steps use NodeCount to extend their files and NodeNumber to load the node's own record,
  // so both must be set by now.
  if (success && (flags & kOpenNodes)) success = OpenNodeFile();
  if (success && (flags & kOpenChat)) success = OpenChatFile();
  // Closes CONFIG.SL2 too, even when only the node or chat step failed.
  if (!success) CloseBbsFiles();
  return success;
}

void ReloadBbsConfig() {
  state.record.bytes.fill(0);
  platform::CheckIo(state.config_file.Seek(0), "seek", state.config_file.Path());
  platform::CheckIo(state.config_file.BlockRead(state.record.bytes.data(), 1), "read",
                    state.config_file.Path());
}

void CloseBbsFiles() {
  // A close that fails has nothing left to undo.
  if (state.ConfigOpen) state.config_file.Close();
  if (state.NodesOpen) state.nodes_file.Close();
  if (state.ChatOpen) state.chat_file.Close();
  // Cleared flags make a second call harmless, as after OpenBbsConfig has already closed
  // everything.
  state.ConfigOpen = state.NodesOpen = state.ChatOpen = false;
}

void AddBackslash(CountedString& path) {
  // An empty path stays empty because it means the current directory; a lone backslash would mean
  // the root. A full string has no room for one more character.
  if (path.empty() || path.size() >= CountedString::kCapacity) return;
  char last = path.back();
  // "C:\BBS" becomes "C:\BBS\", while "C:" stays as it is and keeps meaning the drive's current
  // directory.
  if (last != ':' && last != '\\') path += std::string_view("\\");
}

}  // namespace bbslib
