// The BBS configuration: where the BBS lives (the directory of CONFIG.SL2) and what its one
// configuration record says. On request the same call opens and extends NODES.SL2 and CHAT.SL2.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bbslib/records.h"
#include "platform/counted_string.h"
#include "platform/file_object.h"

namespace bbslib {

// Flags of OpenBbsConfig.
constexpr int kOpenConfig = 1;  // locate, check and open CONFIG.SL2
constexpr int kOpenNodes = 2;   // open NODES.SL2
constexpr int kOpenChat = 4;    // open CHAT.SL2

// The CONFIG.SL2 record as last read, with the fields the library interprets.
struct BbsConfigRecord {
  std::array<std::uint8_t, config_layout::kSize> bytes{};

  std::int16_t NodeNumber() const;
  std::int16_t NodeCount() const;
  std::int16_t ConfigVersion() const;
  platform::CountedString SystemDir() const;
  platform::CountedString DataDir() const;
  platform::CountedString ChatDir() const;
  std::uint8_t DelayMethodByte() const;
};

struct BbsConfigState {
  BbsConfigRecord record;
  platform::CountedString home_path;
  platform::FileObject config_file, nodes_file, chat_file;
  bool ConfigOpen = false, NodesOpen = false, ChatOpen = false;
  // As they were when OpenBbsConfig last loaded the record; a reload leaves them.
  std::int16_t NodeNumber = 0, NodeCount = 0, ConfigVersion = 0;
};

BbsConfigState& BbsConfigModule();
inline const BbsConfigRecord& BbsConfig() { return BbsConfigModule().record; }
// The directory CONFIG.SL2 was found in; empty means the current directory.
inline platform::CountedString& BbsHomePath() { return BbsConfigModule().home_path; }

// The oldest layout of CONFIG.SL2 this library reads.
constexpr std::int16_t kLowestConfigVersion = 200;

// Makes this a program that only reads the board, for good (false undoes it, for tests): every
// record file is opened from now on, and from every later start-up on, with read access and
// deny-none sharing (open mode 0x40) instead of the shared read/write mode, so that no file is
// created, written or cut (each refused at once with 5), and a lock taken on the way (a
// record cache's header lock, on a multinode board) is a read lock that keeps no reader out.
// For a program that must never change the board, such as a status server; call it before
// the start-up steps or right after them, before the first file is opened.
void UseReadAccessOnly(bool only = true);

// Where OpenBbsConfig looks for CONFIG.SL2, in its order: the current directory, then the
// directory SLBBS names, when it names one.
std::vector<platform::CountedString> ConfigSearchPaths();

void InitBbsConfig();
bool OpenBbsConfig(int flags);
void ReloadBbsConfig();
void CloseBbsFiles();
void AddBackslash(platform::CountedString& path);

}  // namespace bbslib
