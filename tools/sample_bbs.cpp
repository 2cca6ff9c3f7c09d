#include "tools/sample_bbs.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bbslib/board_files.h"
#include "platform/counted_string.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/posix_files.h"
#include "tools/random.h"

namespace tools {

using bbslib::PackedDate;
using bbslib::PackedTime;

namespace {

namespace board_file = bbslib::board_file;

struct SampleUser {
  const char* primary_name;
  const char* alternate_name;  // empty: the user calls in under the primary name
  const char* info_line;
};

// User 1 is the Sysop. The long handle of the last user is there to show how the call log
// treats a name of more than 26 characters.
constexpr SampleUser kUsers[] = {
    {"Dale Whitcomb", "Sysop", "Springfield, OR"},
    {"Marcy Lindqvist", "Nightingale", "Eugene, OR"},
    {"Tom Okafor", "Bit Bucket", "Salem, OR"},
    {"Rosa Delgado", "", "Portland, OR"},
    {"Gary Pruett", "Captain Modem", "Corvallis, OR"},
    {"Henry Vo", "Zero Wait State", "Albany, OR"},
    {"Linda Farrow", "", "Lebanon, OR"},
    {"Jim Castellano", "Doc Ansi", "Cottage Grove, OR"},
    {"Sandra Kim", "Quicksilver", "Bend, OR"},
    {"Wayne Tuttle", "Dr. Kilowatt", "Roseburg, OR"},
    {"Peggy Ostrander", "", "Veneta, OR"},
    {"Curtis Bell", "Phreak Show", "Life is short. Read the docs"},
    {"Ann Marie Kowalczyk", "Annie K", "Coos Bay, OR"},
    {"Bob Hendricks", "", "Medford, OR"},
    {"Ellen Marsh", "Solitaire", "Florence, OR"},
    {"Raymond Hollis", "Ray H.", "Junction City, OR"},
    {"Victor Szabo", "Mad Hatter", "Ask me about the door games"},
    {"Kathy Brennan", "", "Creswell, OR"},
    {"Leon Marchetti", "Scanline", "Newport, OR"},
    {"Doris Whitaker", "Grandma Bytes", "Grants Pass, OR"},
    {"Frank Ibarra", "The Archivist", "Keeper of the file areas"},
    {"Nina Petrovna", "Nightshift", "Klamath Falls, OR"},
    {"Paul Greer", "", "Oakridge, OR"},
    {"Shirley Amundsen", "Shirl", "Harrisburg, OR"},
    {"Dwight Osei", "Carrier Lost", "Brownsville, OR"},
    {"Melvin Tran", "Tetris Champ", "Sweet Home, OR"},
    {"Judy Castleberry", "", "Monmouth, OR"},
    {"Alan Whitfield", "Stack Overflow", "Dallas, OR"},
    {"Teresa Nguyen", "T-Bone", "McMinnville, OR"},
    {"Carl Jorgensen", "Sector Seven", "Will trade doors for disks"},
    {"Betty Lou Harmon", "", "Reedsport, OR"},
    {"Greg Stanek", "Parity Error", "9600 baud and climbing"},
    {"Irene Moss", "Moss Rose", "Astoria, OR"},
    {"Oscar Villanueva", "Ozzie", "Hood River, OR"},
    {"Harold Quist", "", "The Dalles, OR"},
    {"Wendy Abernathy-Sinclair", "Windy", "Pendleton, OR"},
    {"Ted Baumgartner", "Rusty Nail of the Western Frontier Guild", "Ontario, OR"},
};
constexpr const char kBoardName[] = "Willamette Valley Exchange";
constexpr int kUserCount = static_cast<int>(sizeof kUsers / sizeof kUsers[0]);
constexpr int kSysop = 1;
constexpr int kLongHandleUser = kUserCount;

// What the first nodes are doing; further nodes are drawn from the seed. 0 in `user` means
// nobody is on; a negative user is drawn from the seed.
struct SampleNode {
  int user;
  std::uint8_t status;
};
constexpr SampleNode kNodes[] = {
    {-1, kReadingMessages},       {0, kUsingMainProgram},
    {-1, kUsingFilesSystem},      {0, kNotAvailable},
    {kSysop, kUsingSysopProgram}, {-1, kDownloading},
    {0, kUsingMainProgram},       {-1, kUsingDoor},
};

// orvane.ini in two parts around the number of Refresh=.
const char kIniHead[] =
    "; orvane.ini: settings of the Orvane statistics viewer, read from the directory it is\r\n"
    "; started in. Lines beginning with a semicolon are comments. Lines must end in CR LF.\r\n"
    "; Section and key names may be in any letter case, but no blank may stand before a name\r\n"
    "; or around the equals sign. Numbers are decimal or $ and hexadecimal digits.\r\n"
    ";\r\n"
    "; Colours are those of the PC text screen: 0 black, 1 blue, 2 green, 3 cyan, 4 red,\r\n"
    "; 5 magenta, 6 brown, 7 light grey, 8 dark grey, 9 light blue, 10 light green,\r\n"
    "; 11 light cyan, 12 light red, 13 light magenta, 14 yellow, 15 white. A background\r\n"
    "; takes 0 to 7. Colours below are the defaults; Refresh's default is 10.\r\n"
    "[Colors]\r\n"
    "Background=1\r\n"
    "Lines=15\r\n"
    "Text=15\r\n"
    "\r\n"
    "[General]\r\n"
    "; Seconds between redraws of the screen.\r\n"
    "Refresh=";
const char kIniTail[] =
    "\r\n"
    "\r\n"
    "[Files]\r\n"
    "; The data files default to SystemDir of CONFIG.SL2 followed by the file name. A path\r\n"
    "; given here replaces that whole; it is taken in upper case, blanks included.\r\n"
    ";StatFile=C:\\BBS\\STATLOG.SL2\r\n"
    ";NodeFile=C:\\BBS\\NODES.SL2\r\n"
    ";CallFile=C:\\BBS\\LOG.SL2\r\n";

// Packed years are taken as 1980 to 2079, as a DOS-era board would have them.
int FullYear(std::uint8_t year) { return year >= 80 ? 1900 + year : 2000 + year; }

// Minutes since 1970 of a packed date and time; a day past its month's end (February 31st, as
// --date allows) runs on into the next month.
int MinutesOf(PackedDate date, PackedTime time) {
  const std::chrono::sys_days day =
      std::chrono::year_month_day(std::chrono::year(FullYear(date.year)),
                                  std::chrono::month(date.month), std::chrono::day(date.day));
  return static_cast<int>(day.time_since_epoch().count()) * 1440 + time.hour * 60 + time.minute;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The name a user calls in under, and the NameChoice byte that picks it.
std::uint8_t NameChoiceOf(int user) { return kUsers[user - 1].alternate_name[0] ? 1 : 0; }
std::string CallName(int user) {
  const SampleUser& u = kUsers[user - 1];
  return NameChoiceOf(user) ? u.alternate_name : u.primary_name;
}

// Filler for blocks that a reader must skip: a byte that shows on screen when a reader takes the
// block for a record.
Bytes Filler(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

int MinutesBetween(PackedDate from_date, PackedTime from_time, PackedDate to_date,
                   PackedTime to_time) {
  return MinutesOf(to_date, to_time) - MinutesOf(from_date, from_time);
}

}  // namespace

void StepBack(PackedDate& date, PackedTime& time, int minutes) {
  const int total = MinutesOf(date, time) - minutes;
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::minutes(total));
  const int in_day = total - static_cast<int>(days.count()) * 1440;
  const std::chrono::year_month_day civil{std::chrono::sys_days(days)};
  date = {static_cast<std::uint8_t>(static_cast<int>(civil.year()) % 100),
          static_cast<std::uint8_t>(static_cast<unsigned>(civil.month())),
          static_cast<std::uint8_t>(static_cast<unsigned>(civil.day()))};
  time = {static_cast<std::uint8_t>(in_day / 60), static_cast<std::uint8_t>(in_day % 60)};
}

std::string SampleFileName(const std::string& upper_case_name, const SampleBbsOptions& options) {
  return options.dos_paths ? Lower(upper_case_name) : upper_case_name;
}

namespace {

// CONFIG.SL2 naming `directory` as SystemDir and DataDir. A directory that does not fit its field
// is left empty: the current directory, which is where the viewer and the simulator work from.
void Configure(const std::string& directory, int node_count, SampleBbs& bbs) {
  ConfigFile& config = bbs.config;
  config.node_number = 1;
  config.node_count = static_cast<std::int16_t>(node_count);
  config.system_dir = directory;
  config.data_dir = directory;
  if (directory.size() > bbslib::config_layout::kSystemDirRoom) {
    config.system_dir.clear();
    bbs.warnings.push_back("SystemDir left empty: \"" + directory + "\" is longer than " +
                           std::to_string(bbslib::config_layout::kSystemDirRoom) +
                           " characters; run the viewer from the directory");
  }
  if (directory.size() > bbslib::config_layout::kDataDirCapacity) {
    config.data_dir.clear();
    bbs.warnings.push_back("DataDir left empty: \"" + directory + "\" is longer than " +
                           std::to_string(bbslib::config_layout::kDataDirCapacity) +
                           " characters; run the viewer from the directory");
  }
  // Bytes the viewer does not read, as a configured board would have them: the board's name
  // and its Sysop at the start of the record.
  namespace config_layout = bbslib::config_layout;
  platform::CountedString(kBoardName)
      .Encode(&config.base[config_layout::kBoardName], config_layout::kBoardNameRoom);
  platform::CountedString(kUsers[kSysop - 1].primary_name)
      .Encode(&config.base[config_layout::kSysopName], config_layout::kSysopNameRoom);
}

// The users, and their aliases for those who have a handle.
void AddUsers(SampleBbs& bbs) {
  bbs.users.header.trailing = static_cast<std::uint32_t>(kUserCount);
  bbs.users.header_block =
      Filler(bbs.users.header.data_start - bbslib::shared_header_layout::kSize, 0xB1);
  bbs.aliases.header_block = Filler(bbslib::alias_layout::kHeaderBlockSize, 0xB2);
  for (int user = 1; user <= kUserCount; ++user) {
    UserRecord record;
    record.primary_name = kUsers[user - 1].primary_name;
    record.alternate_name = kUsers[user - 1].alternate_name;
    record.info_line = kUsers[user - 1].info_line;
    record.base[199] = 24;  // lines per screen
    bbs.users.records.push_back(record);
    if (kUsers[user - 1].alternate_name[0]) {
      bbs.aliases.records.push_back({kUsers[user - 1].alternate_name, user});
    }
  }
  bbs.aliases.header.trailing = static_cast<std::uint32_t>(bbs.aliases.records.size());
}

// A caller on a node.
struct Caller {
  int node, user;
};

// The nodes: who is on where, and what each node is doing. The callers on a node, in the order
// they logged in.
std::vector<Caller> PlaceCallers(int node_count, Random& random, SampleBbs& bbs) {
  bbs.nodes.resize(node_count + 1);
  std::vector<Caller> online;
  auto is_online = [&online](int user) {
    return std::any_of(online.begin(), online.end(),
                       [user](const Caller& caller) { return caller.user == user; });
  };
  for (int node = 1; node <= node_count; ++node) {
    SampleNode sample{};
    if (node <= static_cast<int>(std::size(kNodes))) {
      sample = kNodes[node - 1];
    } else if (random.Chance(60)) {
      static const std::uint8_t kBusy[] = {kUsingMainProgram, kReadingMessages, kEnteringMessage,
                                           kUsingFilesSystem, kUploading,       kDownloading,
                                           kUsingDoor,        kInChatMode};
      sample = {-1, kBusy[random.Between(0, static_cast<int>(std::size(kBusy)) - 1)]};
    } else {
      sample = {0, static_cast<std::uint8_t>(random.Chance(10) ? kNotAvailable : 0)};
    }
    int user = sample.user;
    // Everyone but the Sysop and the user whose handle does not fit a node record.
    while (user < 0 && static_cast<int>(online.size()) < kUserCount - 2) {
      int candidate = random.Between(kSysop + 1, kLongHandleUser - 1);
      if (!is_online(candidate)) user = candidate;
    }
    NodeRecord& record = bbs.nodes[node];
    record.status = sample.status;
    if (user > 0) {
      record.user_name = CallName(user);
      online.push_back({node, user});
    }
  }
  return online;
}

// The call log: a ring that has wrapped, the newest call in the middle. The callers now on a
// node are the newest calls, the last to log in first; before them come the calls of the last
// few days. The byte after NameChoice holds the node of the call.
void LogCalls(const std::vector<Caller>& online, int node_count, const SampleBbsOptions& options,
              Random& random, SampleBbs& bbs) {
  CallLogFile& log = bbs.call_log;
  const int newest = random.Between(20, 60);
  log.newest_entry = static_cast<std::int16_t>(newest);
  PackedDate date = options.today;
  PackedTime time = options.now;
  for (int i = 0; i < CallLogFile::kEntryCount; ++i) {
    int entry = CallLogFile::EntryNamed(static_cast<std::int16_t>(newest - i));
    Caller caller{1, 1};
    if (i < static_cast<int>(online.size())) {
      caller = online[online.size() - 1 - i];
    } else {
      caller.user = random.Between(1, kUserCount);
      caller.node = node_count > 0 ? random.Between(1, node_count) : 1;
    }
    log.Entry(entry) = {caller.user, NameChoiceOf(caller.user),
                        static_cast<std::uint8_t>(caller.node), time, date};
    StepBack(date, time, random.Between(4, 95));
  }
}

// The statistics, in agreement with the call log: today's calls are the calls of the sample's
// day.
void CountActivity(const SampleBbsOptions& options, Random& random, SampleBbs& bbs) {
  StatLogFile& stat = bbs.stat_log;
  PackedDate session_date = options.today;
  PackedTime session_time{19, 30};
  StepBack(session_date, session_time, 2 * 1440);
  stat.sysop_session_date = session_date;
  stat.sysop_session_time = session_time;
  PackedDate reset_date = options.today;
  PackedTime reset_time{0, 5};
  StepBack(reset_date, reset_time, 48 * 1440);
  stat.global_reset_date = reset_date;
  stat.global_reset_time = reset_time;
  stat.install_date = {93, 3, 6};
  stat.install_time = {9, 12};
  if (MinutesBetween(stat.install_date, stat.install_time, options.today, options.now) < 0) {
    stat.install_date = reset_date;
    stat.install_time = reset_time;
  }
  int calls_today = 0, calls_since_session = 0;
  for (const CallLogEntry& entry : bbs.call_log.entries) {
    if (entry.call_date == options.today) ++calls_today;
    if (MinutesBetween(session_date, session_time, entry.call_date, entry.call_time) >= 0) {
      ++calls_since_session;
    }
  }
  // Braced lists, so that the draws are made in the order written.
  int today = calls_today;
  stat.Group(kCallsGroup) = {today, std::max(today, calls_since_session) + random.Between(0, 3),
                             random.Between(1400, 2600), random.Between(40000, 60000)};
  today = random.Between(5, 40);
  stat.Group(kMessagesGroup) = {today, today + random.Between(10, 90), random.Between(900, 3000),
                                random.Between(30000, 90000)};
  today = random.Between(0, 6);
  stat.Group(kSysopMailGroup) = {today, today + random.Between(2, 12), random.Between(80, 300),
                                 random.Between(2500, 7000)};
  today = random.Between(0, 3);
  stat.Group(kNewUsersGroup) = {today, today + random.Between(1, 5), random.Between(40, 120),
                                random.Between(1200, 3500)};
  today = random.Between(0, 9);
  stat.Group(kUploadsGroup) = {today, today + random.Between(3, 20), random.Between(150, 600),
                               random.Between(6000, 15000)};
  today = random.Between(10, 60);
  stat.Group(kDownloadsGroup) = {today, today + random.Between(20, 120), random.Between(2000, 6000),
                                 random.Between(60000, 200000)};
}

}  // namespace

SampleBbs MakeSampleBbs(const std::string& directory, const SampleBbsOptions& options) {
  SampleBbs bbs;
  // One stream of draws for the whole board, taken in this order: the same seed, the same board.
  Random random(options.seed);
  const int node_count = std::max(0, std::min(options.node_count, 250));
  Configure(directory, node_count, bbs);
  AddUsers(bbs);
  const std::vector<Caller> online = PlaceCallers(node_count, random, bbs);
  LogCalls(online, node_count, options, random, bbs);
  CountActivity(options, random, bbs);
  bbs.ini = kIniHead + std::to_string(options.refresh_seconds) + kIniTail;
  return bbs;
}

namespace {

// Written beside and renamed into place, so that a reader (the viewer, a node simulator that
// carries on under --force) finds the old file or the new one, whole, never one being written.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  std::error_code error;
  if (out) std::filesystem::rename(temporary, path, error);
  if (!out || error) {
    std::filesystem::remove(temporary, error);
    throw std::runtime_error("cannot write " + path.string());
  }
}

// CONFIG.SL2 in the directory under any letter case; empty when there is none.
std::filesystem::path ExistingConfig(const std::filesystem::path& directory) {
  std::string name =
      platform::posix::FindIgnoringCase(directory.string(), std::string(board_file::kConfig));
  return name.empty() ? std::filesystem::path() : directory / name;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// In use: some process holds a lock on NODES.SL2, a running node simulator's mark
// (kBoardInUseMark) or a node's on its record while it updates it. The nodes' own records
// cannot tell: a sample board has callers on its nodes from the start.
bool InUse(const std::filesystem::path& directory) {
  std::string name =
      platform::posix::FindIgnoringCase(directory.string(), std::string(board_file::kNodes));
  if (name.empty()) return false;
  platform::posix::PosixFileService files([](char) { return std::string(); });
  std::uint16_t handle = 0;
  if (files.Open((directory / name).string(), platform::dos::kSharedReadWrite, handle) != 0) {
    return false;
  }
  bool busy = files.RegionBusy(handle, 0, kBoardInUseMark + 1, platform::RegionUse::Write);
  files.Close(handle);
  return busy;
}

}  // namespace

bool IsSampleConfig(const Bytes& config) {
  return config.size() == bbslib::config_layout::kSize &&
         platform::CountedString::Decode(config.data() + bbslib::config_layout::kBoardName,
                                         bbslib::config_layout::kBoardNameRoom) == kBoardName;
}

SampleBbs WriteSampleBbs(const std::filesystem::path& directory, const SampleBbsOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw std::runtime_error("cannot create " + directory.string() + ": " + error.message());
  }
  std::filesystem::path existing = ExistingConfig(directory);
  if (!options.force && !existing.empty() && !IsSampleConfig(ReadFile(existing))) {
    throw std::runtime_error(existing.string() +
                             " is not a sample board's; not writing over it (--force would)");
  }
  if (!options.force && InUse(directory)) {
    throw std::runtime_error(directory.string() +
                             " is in use: a node or a node simulator holds a lock on its "
                             "NODES.SL2; not writing over it (--force would)");
  }
  std::filesystem::path absolute =
      std::filesystem::weakly_canonical(std::filesystem::absolute(directory));
  std::string named;
  if (options.dos_paths) {
    named = "C:\\" + Upper(absolute.filename().string()) + "\\";
  } else {
    named = absolute.string();
    if (named.empty() || named.back() != '/') named += '/';
  }
  SampleBbs bbs = MakeSampleBbs(named, options);
  // Every file in the one directory that CONFIG.SL2 names as both SystemDir and DataDir.
  auto name = [&options](std::string_view upper) {
    return SampleFileName(std::string(upper), options);
  };
  WriteFile(directory / name(board_file::kConfig), bbs.config.Encode());
  WriteFile(directory / name(board_file::kStatLog), bbs.stat_log.Encode());
  WriteFile(directory / name(board_file::kCallLog), bbs.call_log.Encode());
  WriteFile(directory / name(board_file::kNodes), EncodeNodeFile(bbs.nodes));
  WriteFile(directory / name(board_file::kUsers), bbs.users.Encode());
  WriteFile(directory / name(board_file::kAliases), bbs.aliases.Encode());
  WriteFile(directory / "orvane.ini", Bytes(bbs.ini.begin(), bbs.ini.end()));
  return bbs;
}

}  // namespace tools
