// A sample board with hostile names, for the tests that show board texts in other places (a
// web page, JSON): the newest caller is named "<script>alert(1)</script>", and the user on
// node 1 too, followed by control bytes (ESC, BEL, SOH).
//
//   hostile_board DIR     writes the board into DIR
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/bbs_files.h"
#include "tools/sample_bbs.h"

namespace {

constexpr const char kCaller[] = "<script>alert(1)</script>";
constexpr const char kNodeUser[] = "<script>alert(1)</script>\x1b\x07\x01";

void Write(const std::string& path, const tools::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hostile_board DIR\n");
    return 2;
  }
  try {
    const std::string directory = argv[1];
    tools::SampleBbsOptions options;
    tools::SampleBbs bbs = tools::WriteSampleBbs(directory, options);
    const tools::CallLogEntry& newest =
        bbs.call_log.Entry(tools::CallLogFile::EntryNamed(bbs.call_log.newest_entry));
    tools::UserRecord& caller =
        bbs.users.records.at(static_cast<std::size_t>(newest.user_number - 1));
    caller.primary_name = kCaller;  // whichever of the two names the call log shows
    caller.alternate_name = kCaller;
    bbs.nodes.at(1).user_name = kNodeUser;
    bbs.nodes.at(1).status = tools::kReadingMessages;
    Write(directory + "/" + tools::SampleFileName("USER.SL2", options), bbs.users.Encode());
    Write(directory + "/" + tools::SampleFileName("NODES.SL2", options),
          tools::EncodeNodeFile(bbs.nodes));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hostile_board: %s\n", error.what());
    return 1;
  }
  return 0;
}
