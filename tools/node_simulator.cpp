/*
 * Plays random callers on a board by editing its files in place. Start loads the users and node
 * records into memory; after that each Step picks one node and moves it on, from login through a
 * run of activities to logoff. Node records, call log and counters change through LockedUpdate,
 * while AddUser does its own locking because it appends to its file. The methods share
 * board_rewritten_: whichever finds that the files no longer match memory sets it, and the next
 * Step reloads through Start before it does anything else. Start must have succeeded before the
 * first Step, which draws from the node list that Start fills.
 */
#include "tools/node_simulator.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "bbslib/board_files.h"
#include "bbslib/packed_clock.h"
#include "platform/services.h"

namespace tools {

namespace dos = platform::dos;
using namespace bbslib;

namespace {

constexpr int kSysop = 1;
// Lock pauses after each busy try, so it gives up after 20 times 5 ms, about 100 ms in all.
constexpr int kLockTries = 20;
constexpr int kLockPauseMs = 5;
// Transfer uses the same 5 ms pause, so a blocked read or write is given up after about 50 ms.
constexpr int kTransferTries = 10;
// The first reload comes at once, so ten tries mean nine pauses of 200 ms: 1.8 seconds, besides
// any waiting for locks.
constexpr int kReloadTries = 10;
constexpr int kReloadPauseMs = 200;

// What a caller does next, and how often.
struct Activity {
  std::uint8_t status;
  int weight;
};
// Relative weights, not percentages: they add up to 94 for an ordinary caller, and to 124 for user
// 1, for whom Step counts the last row as 30.
constexpr Activity kActivities[] = {
    {kUsingMainProgram, 22}, {kReadingMessages, 22}, {kEnteringMessage, 10},
    {kUsingFilesSystem, 12}, {kUploading, 4},        {kDownloading, 10},
    {kUsingDoor, 9},         {kInChatMode, 3},       {kChattingWithSysop, 2},
    {kUsingSysopProgram, 0},  // the Sysop's own, weighted for them alone
};

constexpr const char* kFirstNames[] = {
    "Arlene", "Bud",   "Clara", "Dennis", "Edna", "Floyd", "Gail", "Hank", "Ida",    "Jack",
    "Karen",  "Lloyd", "Mavis", "Ned",    "Opal", "Perry", "Ruth", "Stan", "Thelma", "Vern"};
constexpr const char* kLastNames[] = {"Anders", "Bishop", "Cole",   "Dunn",  "Eckert",
                                      "Fisk",   "Gable",  "Hatch",  "Irwin", "Jessup",
                                      "Kline",  "Lund",   "Mercer", "Nolan", "Pike",
                                      "Rourke", "Sims",   "Tolley", "Vance", "Weller"};
constexpr const char* kHandles[] = {"Byte Rider", "Lurker",      "Null Modem", "Night Owl",
                                    "ZMODEM Kid", "Checksum",    "Hot Key",    "Echo Base",
                                    "Baud Rate",  "Pixel Pusher"};
constexpr const char* kTowns[] = {"Eugene, OR",  "Salem, OR",    "Bend, OR",   "Medford, OR",
                                  "Astoria, OR", "Roseburg, OR", "Albany, OR", "Tigard, OR"};

// Taking the array by reference lets N be deduced, so the last index follows the table when
// entries are added or removed.
template <typename T, std::size_t N>
const T& Pick(Random& random, const T (&items)[N]) {
  return items[random.Between(0, static_cast<int>(N) - 1)];
}

// Counters add as unsigned, so that a count at its 32-bit limit wraps instead of overflowing.
void AddOne(std::uint8_t* counter) { PutU32(counter, GetU32(counter) + 1); }

}  // namespace

// The seed is read from options_, not from the moved-from parameter. That works because options_
// is declared before random_ in the class and so is built first; keep that order.
NodeSimulator::NodeSimulator(SimulatorOptions options)
    : options_(std::move(options)), random_(options_.seed) {}

void NodeSimulator::Pause(int milliseconds) {
  if (options_.pause) {
    options_.pause(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

bool NodeSimulator::ReadWholeFile(const std::string& path, Bytes& bytes, std::uint16_t& code) {
  platform::FileService& files = platform::Files();
  std::uint16_t handle = 0;
  if ((code = files.Open(path, dos::kSharedReadWrite, handle)) != 0) return false;
  std::int32_t size = 0;
  bytes.clear();
  if ((code = files.Size(handle, size)) == 0 && size >= 0) {
    bytes.resize(static_cast<std::size_t>(size));
    std::uint32_t transferred = 0;
    code = Transfer(false, handle, 0, bytes.data(), static_cast<std::uint32_t>(size), transferred);
    // A file that shrinks between Size and the read gives a short count without an error. Turning
    // that into an error keeps callers from decoding the zero bytes left at the end of the buffer.
    if (code == 0 && transferred != static_cast<std::uint32_t>(size)) code = dos::kDiskRead;
  }
  files.Close(handle);
  return code == 0;
}

void NodeSimulator::Say(const std::string& line) {
  if (options_.log) options_.log(line);
}

bool NodeSimulator::Start(const std::string& config_path, std::string& error) {
  int node_count = 0;
  users_.clear();  // a board read again may hold fewer users than the one before
  // The order matters: ReadConfig sets the paths that the other steps open, and TakeOverNodes
  // picks from users_, which LoadUsers has to fill first. The cleared list also keeps LoadUsers
  // from taking a smaller new board for a rewritten one.
  if (!ReadConfig(config_path, node_count, error) || !OpenScreenFiles(error) || !LoadUsers(error) ||
      !TakeOverNodes(node_count, error)) {
    return false;
  }
  // ReadBoardAgain passes config_path_ itself, so `config_path` may be this very string; the
  // self-assignment is harmless.
  config_path_ = config_path;
  MarkBoardInUse();
  // Today's counters already in the file are kept: Count zeroes them only when the date changes
  // during the run.
  day_ = TodayPacked();
  day_known_ = true;
  return true;
}

bool NodeSimulator::ReadConfig(const std::string& config_path, int& node_count,
                               std::string& error) {
  Bytes bytes;
  std::uint16_t code = 0;
  if (!ReadWholeFile(config_path, bytes, code)) {
    error = "cannot read " + config_path + " (DOS error " + std::to_string(code) + ")";
    return false;
  }
  if (bytes.size() != config_layout::kSize) {
    error = config_path + " is " + std::to_string(bytes.size()) + " bytes long, not " +
            std::to_string(config_layout::kSize);
    return false;
  }
  ConfigFile config = ConfigFile::Decode(bytes);
  // A node count from the options wins over the file's, even when the file says 0; only without
  // the option must the file's own count be at least 1.
  node_count = options_.nodes > 0 ? options_.nodes : config.node_count;
  if (node_count < 1) {
    error = "CONFIG.SL2 has NodeCount " + std::to_string(config.node_count) +
            "; say how many nodes with --nodes";
    return false;
  }
  // The files where the viewer reads them, and USER.SL2 where the library does.
  const bbslib::ScreenFilePaths screen_files =
      bbslib::ScreenFilesIn(platform::CountedString(config.system_dir));
  stat_path_ = screen_files.stat_log.str();
  node_path_ = screen_files.nodes.str();
  log_path_ = screen_files.call_log.str();
  user_path_ = bbslib::UserFilePath(platform::CountedString(config.data_dir)).str();
  return true;
}

bool NodeSimulator::OpenScreenFiles(std::string& error) {
  // Opened only: another node may hold a lock on them at this moment.
  for (const std::string* path : {&stat_path_, &log_path_}) {
    std::uint16_t handle = 0;
    if (std::uint16_t code = platform::Files().Open(*path, dos::kSharedReadWrite, handle)) {
      error = "cannot open " + *path + " (DOS error " + std::to_string(code) + ")";
      return false;
    }
    platform::Files().Close(handle);
  }
  return true;
}

bool NodeSimulator::TakeOverNodes(int node_count, std::string& error) {
  // Every simulated node gets its record, record 0 before node 1, as the BBS extends the file;
  // nodes already in use carry on with what they are doing.
  Bytes bytes;
  std::uint16_t code = 0;
  if (!ReadWholeFile(node_path_, bytes, code)) {
    error = "cannot read " + node_path_ + " (DOS error " + std::to_string(code) + ")";
    return false;
  }
  // Record 0 belongs to no node, so a file of 3 records covers nodes 1 and 2. With node_count 5,
  // those two are taken over and records 3, 4 and 5 are added below. A partial record at the end
  // is not counted and gets overwritten.
  int records = static_cast<int>(bytes.size() / node_layout::kSize);
  nodes_.assign(node_count, Node{});
  for (int number = 1; number <= node_count && number < records; ++number) {
    NodeRecord record = NodeRecord::Decode(&bytes[number * node_layout::kSize]);
    Node& node = nodes_[number - 1];
    // The shown values start as what the file holds, or WriteNode's first comparison would report
    // a rewritten board.
    node.status = node.shown_status = record.status;
    node.shown_name = record.user_name;
    if (record.user_name.empty()) continue;
    // A fallback for a name that is not in the list: the session goes on under some valid user.
    // When several users match, the loop below leaves the last one.
    node.user = random_.Between(1, static_cast<int>(users_.size()));
    for (std::size_t i = 0; i < users_.size(); ++i) {
      // The user's name is cut to the room in a node record before comparing; otherwise a long
      // name would never match its shortened copy.
      if (users_[i].CallName().substr(0, node_layout::kUserNameRoom) == record.user_name) {
        node.user = static_cast<int>(i) + 1;
      }
    }
    node.steps_left = random_.Between(1, 8);
  }
  platform::FileService& files = platform::Files();
  std::uint16_t handle = 0;
  // Nodes 1 to node_count need node_count + 1 records because of record 0, hence `<=`.
  if (records <= node_count && files.Open(node_path_, dos::kSharedReadWrite, handle) == 0) {
    // WriteNode later compares these records with a fresh Node, so a record of zero bytes has to
    // decode to an empty name and kUsingMainProgram.
    Bytes empty(node_layout::kSize, 0);
    for (int number = records; number <= node_count; ++number) {
      std::uint32_t offset = number * node_layout::kSize, transferred = 0;
      // Stopping here keeps the file free of gaps. Nodes left without a record have their updates
      // skipped by LockedUpdate, which finds the file too short.
      if (!Lock(handle, offset, node_layout::kSize)) break;
      Transfer(true, handle, offset, empty.data(), node_layout::kSize, transferred);
      Unlock(handle, offset, node_layout::kSize);
    }
    files.Close(handle);
  }
  return true;
}

// Taken even by a lockless simulator: it is no node's lock, only the sign that one runs.
void NodeSimulator::MarkBoardInUse() {
  // Start runs again on a reload, so the earlier mark and its open handle are given up before a
  // new one is taken.
  ReleaseBoard();
  std::uint16_t handle = 0;
  if (platform::Files().Open(node_path_, dos::kSharedReadWrite, handle) != 0) return;
  // Called directly because Lock does nothing in a lockless run. A failure is not reported: the
  // simulator then runs without the mark.
  if (platform::Files().LockRegionOnce(dos::kLock, handle, kBoardInUseMark, 1) != 0) {
    platform::Files().Close(handle);
    return;
  }
  // The file stays open on purpose: the lock was taken through this handle, and ReleaseBoard needs
  // the same one to unlock it.
  mark_handle_ = handle;
}

void NodeSimulator::ReleaseBoard() {
  // May be called when no mark is held, as happens on the first Start and in the destructor after
  // a failed reload.
  if (mark_handle_ < 0) return;
  const auto handle = static_cast<std::uint16_t>(mark_handle_);
  platform::Files().LockRegionOnce(dos::kUnlock, handle, kBoardInUseMark, 1);
  platform::Files().Close(handle);
  mark_handle_ = -1;
}

NodeSimulator::~NodeSimulator() { ReleaseBoard(); }

bool NodeSimulator::ReadBoardAgain() {
  Say("the board was written anew: reading it again");
  std::string error;
  // The files of a board being written are missing or short for a moment.
  for (int tries = 0; tries < kReloadTries; ++tries) {
    if (tries > 0) Pause(kReloadPauseMs);
    if (Start(config_path_, error)) {
      board_rewritten_ = false;
      return true;
    }
  }
  // A stopped simulator must not go on showing the board as in use. The reason set next is never
  // cleared, so each later Step returns false at once.
  ReleaseBoard();
  stop_reason_ = "the board was written anew and cannot be read again: " + error;
  return false;
}

// A user the list does not hold has no name, and means the board was written anew: never the
// case while the list only grows, but an index past its end was once what ended the run.
std::string NodeSimulator::CallName(int user) {
  if (user < 1 || user > static_cast<int>(users_.size())) {
    board_rewritten_ = true;
    return {};
  }
  return users_[user - 1].CallName();
}

// One step ----------------------------------------------------------------------------------------

bool NodeSimulator::Step() {
  if (!stop_reason_.empty()) return false;
  if (board_rewritten_ && !ReadBoardAgain()) return false;
  ++counts_.events;
  int number = random_.Between(1, nodes());
  Node& node = nodes_[number - 1];
  // User 0 covers two states: a node that is down and may come back, and an idle one that goes
  // down now and then but otherwise takes a call. LogIn writes the record itself, so that branch
  // returns before WriteNode.
  if (node.user == 0) {
    if (node.status == kNotAvailable) {
      if (!random_.Chance(40)) return true;  // still down
      node.status = kUsingMainProgram;
      Say("node " + std::to_string(number) + ": back up");
    } else if (random_.Chance(4)) {
      node.status = kNotAvailable;
      Say("node " + std::to_string(number) + ": taken down");
    } else {
      LogIn(number, node);
      return true;
    }
    WriteNode(number, node);
    return true;
  }
  // Logging off takes two steps: one writes the kLoggingOff status and a later one clears the
  // record, so that readers of the file can see the status in between.
  if (node.status == kLoggingOff) {
    LogOff(number, node);
    return true;
  }
  // Finish counts the activity that just ended, not the one chosen next: going from uploading to a
  // door adds one upload.
  std::uint8_t previous = node.status;
  // With steps_left at 3, two steps choose activities and the third sets kLoggingOff; the node's
  // next turn then clears it.
  if (--node.steps_left <= 0) {
    node.status = kLoggingOff;
  } else {
    std::vector<int> weights;
    for (const Activity& activity : kActivities) {
      weights.push_back(activity.status == kUsingSysopProgram ? (node.user == kSysop ? 30 : 0)
                                                              : activity.weight);
    }
    node.status = kActivities[random_.Weighted(weights)].status;
  }
  Say("node " + std::to_string(number) + ": " + CallName(node.user) + " status " +
      std::to_string(node.status));
  WriteNode(number, node);
  // After a rewrite the counters belong to another board. An update skipped for a lock does not
  // set the flag, so its activity is still counted.
  if (!board_rewritten_) Finish(previous);
  return true;
}

void NodeSimulator::LogIn(int number, Node& node) {
  int user = 0;
  bool new_user = false;
  // AddUser returns 0 when it fails, and the caller is then drawn from the existing users below.
  if (random_.Chance(4) && static_cast<int>(users_.size()) < options_.max_users) {
    user = AddUser();
    new_user = user != 0;
  }
  // Someone who is not on another node already, if such a one is found soon.
  for (int tries = 0; user == 0 && tries < 20; ++tries) {
    int candidate = random_.Between(1, static_cast<int>(users_.size()));
    bool online = std::any_of(nodes_.begin(), nodes_.end(),
                              [candidate](const Node& other) { return other.user == candidate; });
    // The twentieth candidate is taken even if online; otherwise a board with fewer users than
    // nodes could leave a login without a user.
    if (!online || tries == 19) user = candidate;
  }
  node.user = user;
  node.status = kLoggingIn;
  node.steps_left = random_.Between(3, 15);
  ++counts_.calls;
  Say("node " + std::to_string(number) + ": " + CallName(user) + " logs in" +
      (new_user ? " (new user)" : ""));
  WriteNode(number, node);
  // The node record is written first because that write detects a rewritten board. Returning here
  // keeps the call out of the wrong log, and keeps AddCall, which indexes users_ unchecked, from a
  // user number that CallName refused.
  if (board_rewritten_) return;
  AddCall(user, number);
  Count(kCallsGroup);
  if (new_user) Count(kNewUsersGroup);
}

void NodeSimulator::LogOff(int number, Node& node) {
  Say("node " + std::to_string(number) + ": " + CallName(node.user) + " logs off");
  // Cleared only after the message above has used the name; user 0 makes WriteNode store an empty
  // one.
  node.user = 0;
  node.status = kUsingMainProgram;
  node.steps_left = 0;
  WriteNode(number, node);
}

void NodeSimulator::Finish(std::uint8_t status) {
  switch (status) {
    case kEnteringMessage:
      Count(kMessagesGroup);
      // Mail to the Sysop counts twice, once as a message and once in its own group.
      if (random_.Chance(15)) Count(kSysopMailGroup);
      break;
    case kUploading:
      Count(kUploadsGroup);
      break;
    case kDownloading:
      Count(kDownloadsGroup);
      break;
    default:
      break;
  }
}

// The records ----------------------------------------------------------------------------------

void NodeSimulator::WriteNode(int number, Node& node) {
  // The number is used without subtracting 1, unlike the index into nodes_, because record 0 comes
  // before node 1.
  const std::uint32_t offset = number * node_layout::kSize;
  // The name is looked up before the file is opened, so an unknown user sets the flag and ends the
  // update without touching the record.
  std::string name = node.user ? CallName(node.user) : "";
  if (board_rewritten_) return;
  LockedUpdate(node_path_, offset, node_layout::kSize, [&](Bytes& bytes) {
    NodeRecord record = NodeRecord::Decode(bytes.data());
    // Only this simulator writes its nodes' records: another record there is another board's.
    if (record.user_name != node.shown_name || record.status != node.shown_status) {
      board_rewritten_ = true;
      // An empty list tells LockedUpdate to write nothing and to count the update as skipped.
      return std::vector<Range>{};
    }
    record.user_name = name;
    record.status = node.status;
    bytes = record.Encode();
    // Encoding may shorten a name, so the stored form is read back and remembered. Keeping the
    // full name would make the next comparison fail and report a rewrite that never happened.
    const NodeRecord shown = NodeRecord::Decode(bytes.data());
    node.shown_name = shown.user_name;
    node.shown_status = shown.status;
    return std::vector<Range>{{offset, node_layout::kSize}};
  });
}

void NodeSimulator::AddCall(int user, int node_number) {
  CallLogEntry entry;
  entry.user_number = user;
  // Has to follow CallName's choice, 1 for the alternate name and 0 for the primary, so that the
  // log and the node record name the caller alike.
  entry.name_choice = users_[user - 1].alternate_name.empty() ? 0 : 1;
  // One byte holds the node number, so node 257 would be stored as 1.
  entry.spare = static_cast<std::uint8_t>(node_number);
  entry.call_time = NowPacked();
  entry.call_date = TodayPacked();
  // The whole log is locked although only two small ranges are written: the newest number is read
  // and advanced under one lock, so two locking nodes cannot take the same entry.
  LockedUpdate(log_path_, 0, calllog_layout::kSize, [&](Bytes& bytes) {
    CallLogFile log = CallLogFile::Decode(bytes);
    int next = CallLogFile::NextEntry(log.newest_entry);
    log.Entry(next) = entry;
    log.newest_entry = static_cast<std::int16_t>(next);
    bytes = log.Encode();
    // The entry before the number that names it, so that a reader never finds the newest
    // number on an entry not yet written.
    return std::vector<Range>{
        {static_cast<std::uint32_t>(calllog_layout::EntryOffset(next)), calllog_layout::kEntrySize},
        {calllog_layout::kNewestEntry, 2}};
  });
}

void NodeSimulator::Count(int group) {
  namespace layout = statlog_layout;
  PackedDate today = TodayPacked();
  bool new_day = day_known_ && !(today == day_);
  bool done = LockedUpdate(stat_path_, 0, layout::kSize, [&](Bytes& bytes) {
    std::vector<Range> written;
    // The first count of a new day clears today's counters of all shown groups, not just this one,
    // and writes the whole block back. `group` has to lie within that block, since nothing else is
    // written on that day change.
    if (new_day) {
      for (int number = 1; number <= static_cast<int>(layout::kShownGroups); ++number) {
        PutI32(&bytes[layout::CounterOffset(number, layout::kToday)], 0);
      }
      written.push_back({static_cast<std::uint32_t>(layout::kCounterGroups),
                         static_cast<std::uint32_t>(layout::kShownGroups * layout::kGroupSize)});
    }
    for (std::size_t counter : {layout::kToday, layout::kSinceSysopSession,
                                layout::kSinceGlobalReset, layout::kSinceInstall}) {
      AddOne(&bytes[layout::CounterOffset(group, counter)]);
    }
    if (!new_day) {
      // One group's worth of bytes starting at kToday; this relies on kToday being the first of
      // the group's four counters.
      written.push_back({static_cast<std::uint32_t>(layout::CounterOffset(group, layout::kToday)),
                         static_cast<std::uint32_t>(layout::kGroupSize)});
    }
    return written;
  });
  // The day moves on only after a successful update. If the first count after midnight is skipped,
  // the next one still sees a new day and clears the counters.
  if (done) {
    day_ = today;
    day_known_ = true;
  }
}

int NodeSimulator::AddUser() {
  platform::FileService& files = platform::Files();
  UserRecord record;
  record.primary_name = std::string(Pick(random_, kFirstNames)) + " " + Pick(random_, kLastNames);
  if (random_.Chance(60)) {
    record.alternate_name =
        std::string(Pick(random_, kHandles)) + " " + std::to_string(random_.Between(2, 99));
  }
  record.info_line = Pick(random_, kTowns);
  record.base[199] = 24;

  std::uint16_t handle = 0;
  if (files.Open(user_path_, dos::kSharedReadWrite, handle) != 0) {
    ++counts_.skipped_updates;
    return 0;
  }
  int number = 0;
  // The header lock keeps two nodes from adding a user at the same place.
  if (Lock(handle, 0, shared_header_layout::kSize)) {
    std::uint8_t header_bytes[shared_header_layout::kSize];
    std::uint32_t transferred = 0;
    std::int32_t size = 0;
    // The size is read while the header is locked; read earlier, it could miss a record that
    // another node appends meanwhile.
    if (Transfer(false, handle, 0, header_bytes, sizeof header_bytes, transferred) == 0 &&
        transferred == sizeof header_bytes && files.Size(handle, size) == 0) {
      SharedHeader header = SharedHeader::Decode(header_bytes);
      // A record size of 0 would divide by zero below, and a file that ends before its data has no
      // place to append.
      if (header.record_size > 0 && header.data_start >= 0 && size >= header.data_start) {
        // The division drops a partial record at the end. With data starting at 100, records of 50
        // and a size of 275, the count is 3, the new record goes to offset 250 and the user gets
        // number 4.
        std::int32_t count = (size - header.data_start) / header.record_size;
        std::uint32_t offset = header.data_start + count * header.record_size;
        Bytes bytes = record.Encode();
        // The file's own record size decides: the encoded record is padded with zeros or cut to
        // fit, which keeps later records aligned.
        bytes.resize(header.record_size, 0);
        if (Lock(handle, offset, header.record_size)) {
          if (Transfer(true, handle, offset, bytes.data(), header.record_size, transferred) == 0 &&
              transferred == header.record_size) {
            // Set only after a complete write, so that 0 stands for every failure before this
            // point.
            number = count + 1;
          }
          Unlock(handle, offset, header.record_size);
        }
      }
    }
    Unlock(handle, 0, shared_header_layout::kSize);
  }
  files.Close(handle);
  if (number == 0) {
    ++counts_.skipped_updates;
    return 0;
  }
  ++counts_.updates;
  ++counts_.new_users;
  // Other nodes may have added users too.
  std::string error;
  // The new number is handed out only once users_ covers it, since callers use it as an index.
  if (!LoadUsers(error) || static_cast<int>(users_.size()) < number) return 0;
  return number;
}

bool NodeSimulator::LoadUsers(std::string& error) {
  Bytes bytes;
  std::uint16_t code = 0;
  if (!ReadWholeFile(user_path_, bytes, code) || bytes.size() < shared_header_layout::kSize) {
    error = "cannot read the header of " + user_path_ + " (DOS error " + std::to_string(code) + ")";
    return false;
  }
  SharedHeader header = SharedHeader::Decode(bytes.data());
  // A record size of 0 would keep the loop below from ever advancing.
  if (header.record_size == 0 || header.data_start < 0) {
    error = user_path_ + " has a broken header";
    return false;
  }
  std::vector<User> users;
  for (std::size_t offset = header.data_start; offset + header.record_size <= bytes.size();
       offset += header.record_size) {
    Bytes record(bytes.begin() + offset, bytes.begin() + offset + header.record_size);
    // Decode gets user_layout::kSize bytes whatever record size the header gives: shorter records
    // are filled with zeros, longer ones cut.
    record.resize(user_layout::kSize, 0);
    UserRecord user = UserRecord::Decode(record.data());
    users.push_back({user.primary_name, user.alternate_name});
  }
  // LogIn and TakeOverNodes draw a user from 1 to the list's size, so at least one must exist.
  if (users.empty()) {
    error = user_path_ + " holds no users";
    return false;
  }
  // Nodes add users and never remove one: a shorter list is another board's.
  if (users.size() < users_.size()) {
    board_rewritten_ = true;
    error = user_path_ + " holds fewer users than before";
    return false;
  }
  // Replaced only after every check, so a failed load leaves the earlier list in use.
  users_ = std::move(users);
  return true;
}

// Locked transfers -----------------------------------------------------------------------------

bool NodeSimulator::Lock(std::uint16_t handle, std::uint32_t offset, std::uint32_t length) {
  // Reporting success lets lockless runs take the same path through the callers; Unlock skips its
  // call to match.
  if (options_.lockless) return true;
  for (int tries = 0; tries < kLockTries; ++tries) {
    std::uint16_t code = platform::Files().LockRegionOnce(dos::kLock, handle, offset, length);
    if (code == 0) return true;
    // These two codes count as a region held by someone else and are worth another try; other
    // errors end the wait at once.
    if (code != dos::kLockViolation && code != dos::kAccessDenied) return false;
    ++counts_.lock_waits;
    Pause(kLockPauseMs);
  }
  return false;
}

void NodeSimulator::Unlock(std::uint16_t handle, std::uint32_t offset, std::uint32_t length) {
  if (!options_.lockless) platform::Files().LockRegionOnce(dos::kUnlock, handle, offset, length);
}

std::uint16_t NodeSimulator::Transfer(bool write, std::uint16_t handle, std::uint32_t offset,
                                      void* buffer, std::uint32_t count,
                                      std::uint32_t& transferred) {
  platform::FileService& files = platform::Files();
  std::uint16_t code = 0;
  for (int tries = 0; tries < kTransferTries; ++tries) {
    transferred = 0;
    // Each try seeks again, so a retry does not depend on where a failed transfer left the file
    // position.
    code = files.Seek(handle, static_cast<std::int32_t>(offset));
    if (code == 0) {
      code = write ? files.Write(handle, buffer, count, transferred)
                   : files.Read(handle, buffer, count, transferred);
    }
    if (code != dos::kLockViolation && code != dos::kAccessDenied) break;
    ++counts_.lock_waits;
    Pause(kLockPauseMs);
  }
  // Code 0 does not promise a full transfer: callers compare `transferred` with the count they
  // asked for.
  return code;
}

bool NodeSimulator::LockedUpdate(const std::string& path, std::uint32_t offset,
                                 std::uint32_t length, const Change& change) {
  platform::FileService& files = platform::Files();
  std::uint16_t handle = 0;
  if (files.Open(path, dos::kSharedReadWrite, handle) != 0) {
    ++counts_.skipped_updates;
    return false;
  }
  bool done = false;
  if (Lock(handle, offset, length)) {
    Bytes bytes(length);
    std::uint32_t transferred = 0;
    // A file shorter than the range is being rewritten by someone else (the viewer recreates
    // STATLOG.SL2 on a reset): leave it to them, and read it again next time.
    if (Transfer(false, handle, offset, bytes.data(), length, transferred) == 0 &&
        transferred == length) {
      const std::vector<Range> ranges = change(bytes);
      done = !ranges.empty();
      for (const Range& range : ranges) {
        std::uint32_t written = 0;
        // Ranges carry file offsets while `bytes` starts at `offset`, hence the subtraction; each
        // range must lie inside the locked one.
        if (Transfer(true, handle, range.offset, &bytes[range.offset - offset], range.length,
                     written) != 0 ||
            written != range.length) {
          // Later ranges are dropped after a failed write. AddCall depends on this: if its entry
          // is not written, the newest number is not moved on to it.
          done = false;
          break;
        }
      }
    }
    Unlock(handle, offset, length);
  }
  files.Close(handle);
  ++(done ? counts_.updates : counts_.skipped_updates);
  return done;
}

}  // namespace tools
