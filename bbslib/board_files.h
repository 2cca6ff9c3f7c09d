// The BBS's files: their names, as the BBS writes them, and the rule that gives each its path.
// A path is a directory as CONFIG.SL2 (or SLBBS) holds it, separator included, followed by the
// name: a plain join with nothing put between, cut at a counted string's capacity.
#pragma once

#include <array>
#include <string_view>

#include "platform/counted_string.h"

namespace bbslib {

namespace board_file {
inline constexpr std::string_view kConfig = "CONFIG.SL2";
inline constexpr std::string_view kStatLog = "STATLOG.SL2";
inline constexpr std::string_view kCallLog = "LOG.SL2";
inline constexpr std::string_view kNodes = "NODES.SL2";
inline constexpr std::string_view kUsers = "USER.SL2";
inline constexpr std::string_view kAliases = "ALIAS.SL2";
inline constexpr std::string_view kChat = "CHAT.SL2";
}  // namespace board_file

// CONFIG.SL2 in the directory it is looked for in (empty: the current one).
inline platform::CountedString ConfigPath(const platform::CountedString& home_path) {
  return home_path + board_file::kConfig;
}

// The viewer's three data files, where they are unless orvane.ini names others: each in
// SystemDir. This is the viewer's NODES.SL2, the file its node screen reads.
struct ScreenFilePaths {
  platform::CountedString stat_log, call_log, nodes;
};
inline ScreenFilePaths ScreenFilesIn(const platform::CountedString& system_dir) {
  return {system_dir + board_file::kStatLog, system_dir + board_file::kCallLog,
          system_dir + board_file::kNodes};
}

// The user file and the alias file beside it: in DataDir.
inline platform::CountedString UserFilePath(const platform::CountedString& data_dir) {
  return data_dir + board_file::kUsers;
}
inline platform::CountedString AliasFilePath(const platform::CountedString& data_dir) {
  return data_dir + board_file::kAliases;
}

// The library's search for the NODES.SL2 it opens and extends: DataDir's first, then the one in
// the directory CONFIG.SL2 was found in.
inline std::array<platform::CountedString, 2> NodeFileSearch(
    const platform::CountedString& data_dir, const platform::CountedString& home_path) {
  return {data_dir + board_file::kNodes, home_path + board_file::kNodes};
}

// CHAT.SL2: in ChatDir, or in DataDir when ChatDir is empty.
inline platform::CountedString ChatFilePath(const platform::CountedString& chat_dir,
                                            const platform::CountedString& data_dir) {
  return (chat_dir.empty() ? data_dir : chat_dir) + board_file::kChat;
}

}  // namespace bbslib
