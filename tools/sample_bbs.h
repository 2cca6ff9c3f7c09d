// A complete, realistic sample BBS: the configuration, statistics, node, call log and user files
// of a small multinode board, and an example "orvane.ini". The same options and seed always
// give the same bytes; nothing depends on today's date unless asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/bbs_files.h"
#include "viewer/viewer_settings.h"

namespace tools {

struct SampleBbsOptions {
  std::uint64_t seed = 1;
  int node_count = 8;
  // CONFIG.SL2 names the directory as a DOS path, "C:\" + the directory's name in upper case +
  // "\", and the files on disk have lower-case names; for a host whose drive C is the
  // directory's parent.
  bool dos_paths = false;
  // Write over a CONFIG.SL2 that this generator did not write (a real board's, say), or over a
  // board in use (a lock held on its NODES.SL2).
  bool force = false;
  // When the newest call came in: the sample's "now".
  bbslib::PackedDate today{95, 11, 18};
  bbslib::PackedTime now{21, 47};
  // Refresh= of orvane.ini: the viewer's own default, or quicker for a demo.
  int refresh_seconds = viewer::kDefaultRefresh;
};

struct SampleBbs {
  ConfigFile config;
  StatLogFile stat_log;
  CallLogFile call_log;
  std::vector<NodeRecord> nodes;  // records 0 to node_count
  UserFile users;
  AliasFile aliases;
  std::string ini;  // orvane.ini, lines ending in CR LF
  // Things the caller should tell the user (a directory too long for its field, say).
  std::vector<std::string> warnings;
};

// The sample BBS whose CONFIG.SL2 names `directory` (absolute, or DOS style with dos_paths).
SampleBbs MakeSampleBbs(const std::string& directory, const SampleBbsOptions& options);

// Writes the sample BBS into `directory`, creating it when needed. Throws std::runtime_error
// when a file cannot be written, or when the directory holds a CONFIG.SL2 that is not a
// sample's or a board in use and `force` is not set: a real board, or one that nodes are
// writing, is never overwritten by mistake.
SampleBbs WriteSampleBbs(const std::filesystem::path& directory, const SampleBbsOptions& options);

// Was this CONFIG.SL2 written by the generator?
bool IsSampleConfig(const Bytes& config);

// The names of the files on disk, as the options have them.
std::string SampleFileName(const std::string& upper_case_name, const SampleBbsOptions& options);

// The date and time `minutes` before (negative: after) a packed date and time.
void StepBack(bbslib::PackedDate& date, bbslib::PackedTime& time, int minutes);

}  // namespace tools
