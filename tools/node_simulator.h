// Acts like the nodes of a running BBS on a board's files: callers log in and off, nodes change
// what they are doing (NODES.SL2), calls go into the LOG.SL2 ring, the activity counters of
// STATLOG.SL2 rise, and now and then a new user is added to USER.SL2. Every file access goes
// through the platform's file service, and every write is made the way BBS nodes make it: the
// record's range locked, read, changed, written, unlocked (or, lockless, without the lock).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/bbs_files.h"
#include "tools/random.h"

namespace tools {

struct SimulatorOptions {
  int nodes = 0;  // nodes to simulate; 0: NodeCount of CONFIG.SL2
  std::uint64_t seed = 1;
  int max_users = 500;  // USER.SL2 grows no further than this
  // Takes no region locks at all, as a DOS node under an emulator that ignores them: every
  // update is a bare read, change and write.
  bool lockless = false;
  // Waits between tries when a region is locked by someone else.
  std::function<void(int milliseconds)> pause;
  // Told what happens, one line per event, when set.
  std::function<void(const std::string&)> log;
};

struct SimulatorCounts {
  int events = 0;
  int calls = 0;
  int new_users = 0;
  int updates = 0;          // locked read-change-write cycles made
  int skipped_updates = 0;  // given up: the file missing, short, or locked for too long
  int lock_waits = 0;       // tries that found a region locked by someone else
};

class NodeSimulator {
 public:
  explicit NodeSimulator(SimulatorOptions options = {});
  ~NodeSimulator();
  NodeSimulator(const NodeSimulator&) = delete;
  NodeSimulator& operator=(const NodeSimulator&) = delete;

  // Reads CONFIG.SL2 at `config_path` and USER.SL2, gives NODES.SL2 a record for every
  // simulated node, and marks the board as in use (kBoardInUseMark) for as long as it runs.
  // False, with a message, when the board cannot be simulated.
  bool Start(const std::string& config_path, std::string& error);

  // One thing happens at one node. A board written anew under the simulator (a node record
  // that is not what it last wrote there, fewer users than before) is read again from its
  // CONFIG.SL2 before anything else is written to it; false, with stop_reason(), when it cannot
  // be read for a while, since a simulator that carried on would write the old board's callers
  // into the new one.
  bool Step();
  const std::string& stop_reason() const { return stop_reason_; }

  const SimulatorCounts& counts() const { return counts_; }
  int nodes() const { return static_cast<int>(nodes_.size()); }
  const std::string& stat_path() const { return stat_path_; }
  const std::string& node_path() const { return node_path_; }
  const std::string& log_path() const { return log_path_; }
  const std::string& user_path() const { return user_path_; }

 private:
  struct Node {
    int user = 0;  // 0: nobody on
    std::uint8_t status = kUsingMainProgram;
    int steps_left = 0;  // of the caller's session
    // What NODES.SL2 holds for the node, as last read or written here.
    std::string shown_name;
    std::uint8_t shown_status = kUsingMainProgram;
  };
  struct User {
    std::string primary_name, alternate_name;
    std::string CallName() const { return alternate_name.empty() ? primary_name : alternate_name; }
  };
  // A byte range written by an update, in the order given.
  struct Range {
    std::uint32_t offset, length;
  };
  using Change = std::function<std::vector<Range>(Bytes& bytes)>;

  // Start's steps: the files CONFIG.SL2 names and the nodes to simulate; the statistics and
  // call log there to be written; the users (LoadUsers); the node records, taken over or added.
  bool ReadConfig(const std::string& config_path, int& node_count, std::string& error);
  bool OpenScreenFiles(std::string& error);
  bool TakeOverNodes(int node_count, std::string& error);
  void MarkBoardInUse();
  void ReleaseBoard();
  bool ReadBoardAgain();

  std::string CallName(int user);
  void LogIn(int node_number, Node& node);
  void LogOff(int node_number, Node& node);
  void Finish(std::uint8_t status);  // the counters an activity adds when it ends
  void WriteNode(int node_number, Node& node);
  void AddCall(int user, int node_number);
  void Count(int group);
  int AddUser();
  bool LoadUsers(std::string& error);

  // Opens `path`, locks [offset, offset + length), reads that range, lets `change` edit it, writes
  // back the ranges it names (offsets in the file), unlocks and closes. Gives up, changing
  // nothing, when the file cannot be opened, the range is locked by someone else for too long,
  // or the file is too short to hold it.
  bool LockedUpdate(const std::string& path, std::uint32_t offset, std::uint32_t length,
                    const Change& change);
  // LockRegionOnce, waiting a little while another process holds the region.
  bool Lock(std::uint16_t handle, std::uint32_t offset, std::uint32_t length);
  void Unlock(std::uint16_t handle, std::uint32_t offset, std::uint32_t length);
  std::uint16_t Transfer(bool write, std::uint16_t handle, std::uint32_t offset, void* buffer,
                         std::uint32_t count, std::uint32_t& transferred);
  // Reads a whole (small) file, waiting out other nodes' locks a little while.
  bool ReadWholeFile(const std::string& path, Bytes& bytes, std::uint16_t& code);
  void Pause(int milliseconds);
  void Say(const std::string& line);

  SimulatorOptions options_;
  Random random_;
  std::string stat_path_, node_path_, log_path_, user_path_;
  std::vector<Node> nodes_;  // nodes_[0] is node 1
  std::vector<User> users_;  // users_[0] is user 1
  std::string config_path_;
  bool board_rewritten_ = false;
  std::string stop_reason_;
  int mark_handle_ = -1;  // the open NODES.SL2 holding kBoardInUseMark; -1: none
  bool day_known_ = false;
  bbslib::PackedDate day_;  // the date of the last counter update
  SimulatorCounts counts_;
};

}  // namespace tools
