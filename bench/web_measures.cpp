/*
 * Runs the web benchmark script as a child process and sorts its tab-separated output into table
 * rows and notes as the lines arrive. The script is also handed the path of this same executable,
 * so that it can start the node writer, which changes one node record per line of input. The two
 * halves share no state: they run in separate processes and meet only through the script's pipes
 * and arguments.
 */
#include "bench/web_measures.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bbslib/board_files.h"
#include "platform/posix/dos_path.h"
#include "tests/support/child_process.h"
#include "tools/bbs_files.h"

namespace bench {

#ifdef ORVANE_WEB_BINARY
namespace {

// Empty fields are kept, so two tabs in a row give an empty string between them and an empty line
// gives one empty field. The result therefore has at least one element, and fields[0] can be read
// unchecked.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace
#endif

void AddWebRows(Report& report, int seconds) {
#ifdef ORVANE_WEB_BINARY
  Progress("orvane-web: rates beside nginx, file calls, change to event, idle clients");
  // The script runs this very program as its node writer.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing_support::ChildProcess script(
      {ORVANE_WEB_BENCH, "--web", ORVANE_WEB_BINARY, "--tools", ORVANE_TOOLS_DIR, "--floor",
       ORVANE_READING_FLOOR, "--seconds", std::to_string(seconds), "--", self, "--node-writer"});
  // A line at least every few minutes: the longest single measure is a few seconds.
  for (std::string line; !(line = script.ReadLine(std::chrono::minutes(3))).empty();) {
    std::vector<std::string> fields = Fields(line);
    if (fields[0] == "row" && fields.size() == 5) {
      report.rows.push_back({fields[1], fields[2], fields[3], fields[4]});
    } else if (fields[0] == "note" && fields.size() == 2) {
      report.notes.push_back(fields[1]);
    } else {
      // A "row" with four fields instead of five also lands here, kept whole.
      report.notes.push_back("! web_bench.py: " + line);
    }
  }
  if (int code = script.Finish(std::chrono::seconds(10)); code != 0)
    report.notes.push_back("! web_bench.py ended with " + std::to_string(code));
#else
  (void)seconds;
  report.notes.push_back(
      "orvane-web is not built (libmicrohttpd or nlohmann-json missing): "
      "no server rows.");
#endif
}

int NodeWriter(const char* directory, int node) {
  std::string name =
      platform::posix::FindIgnoringCase(directory, std::string(bbslib::board_file::kNodes));
  if (name.empty()) return 1;
  int file = open((std::string(directory) + "/" + name).c_str(), O_RDWR);
  if (file < 0) return 1;
  // Record 0 precedes node 1, so node 3 starts at 3 * kSize.
  const off_t at = static_cast<off_t>(node) * bbslib::node_layout::kSize;
  tools::Bytes record(bbslib::node_layout::kSize);
  for (std::string user; std::getline(std::cin, user);) {
    // Read afresh for each name, so the rewrite starts from the record's current contents.
    if (pread(file, record.data(), record.size(), at) != static_cast<ssize_t>(record.size()))
      return 1;
    tools::NodeRecord changed = tools::NodeRecord::Decode(record.data());
    changed.user_name = user;
    changed.status = tools::kReadingMessages;
    tools::Bytes bytes = changed.Encode();
    if (pwrite(file, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
      return 1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 5 ns print as 2000000005.
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // Output to a pipe is buffered; unflushed, the time would not reach a waiting reader.
    std::fflush(stdout);
  }
  close(file);
  return 0;
}

}  // namespace bench
