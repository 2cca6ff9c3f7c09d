// CONFIG.SL2, NODES.SL2 and CHAT.SL2 as a damaged or foreign board could hold them, opened as
// the library opens them (any combination of the three), extended and read: every run either
// completes or ends the program in order, and a run that completes leaves no file open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bbslib/bbs_config.h"
#include "bbslib/library_start.h"
#include "bbslib/node_chat_files.h"
#include "bbslib/pause_ticks.h"
#include "bbslib/records.h"
#include "bbslib/shared_file.h"
#include "fuzz/fuzz_input.h"
#include "platform/program.h"
#include "tests/support/fake_machine.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace layout = bbslib::config_layout;
  if (size < 4) return 0;
  const int flags = 1 | (data[0] & 6);
  const bool exact_size = data[0] & 8;  // most inputs give a record of the right size
  const std::int16_t node = static_cast<std::int16_t>(data[1] | (data[2] << 8));
  const bool write_node = data[3] & 1;
  const bool chat_file = data[3] & 2;
  data += 4, size -= 4;

  std::vector<std::uint8_t> config = fuzzing::TakePiece(data, size, layout::kSize + 16);
  if (exact_size || config.size() > layout::kSize) config.resize(layout::kSize);
  std::size_t records = 1;  // the files' records once every node has one
  if (config.size() == layout::kSize) {
    // More nodes only make the run slow: every node gets its records, in a loop that is the
    // same for the 2nd node as for the 240th. At most 240, so that a chat file's room for them
    // (241 records of 512 bytes) stays within the sanitizer's ordinary blocks; a larger block is
    // mapped afresh and zeroed on every run.
    constexpr std::int16_t kMostNodes = 240;
    std::int16_t count = bbslib::GetI16(&config[layout::kNodeCount]);
    if (count > kMostNodes || count < -kMostNodes)
      bbslib::PutI16(&config[layout::kNodeCount], count % (kMostNodes + 1));
    records += std::max(0, count % (kMostNodes + 1));
    // The data and chat directories are the current one, so that the files below are found.
    config[layout::kDataDir] = 0;
    config[layout::kChatDir] = 0;
  }

  testing_support::FakeMachine machine;
  machine.clock.SetStepPerReading(1);  // waits come to an end
  testing_support::FakeFileService& files = machine.files;
  files.keep_calls = false;  // thousands of calls, none looked at
  machine.host.keep_calls = false;
  files.AddFile("CONFIG.SL2", config);
  // Each file with room for a record of every node from the start, so that extending it, a
  // record at a time, does not move it to fresh memory again and again; room for the nodes
  // there are, not for the most there can be (a block of that size is mapped afresh and
  // zeroed on every run).
  auto with_room = [records](std::vector<std::uint8_t> bytes, std::size_t record_size) {
    bytes.reserve(std::max(bytes.size(), records * record_size));
    return bytes;
  };
  files.AddFile("NODES.SL2",
                with_room(fuzzing::TakePiece(data, size, 4096), bbslib::node_layout::kSize));
  if (chat_file)
    files.AddFile("CHAT.SL2",
                  with_room(fuzzing::TakePiece(data, size, 4096), bbslib::chat_layout::kSize));

  bool completed = false;
  platform::RunProgram([&] {
    bbslib::StartLibrary();
    if (!bbslib::OpenBbsConfig(flags)) {
      Require(files.OpenHandleCount() == 0);
      return;
    }
    bbslib::DelayMethod() = 0xFF;  // no waiting between retries
    const bbslib::BbsConfigState& state = bbslib::BbsConfigModule();
    Require(state.ConfigOpen);
    if (state.NodesOpen) {
      // Every node has a record, and record 0 before node 1.
      Require(bbslib::NodeRecordCount() > state.NodeCount);
      bbslib::NodeRecordBuffer buffer{};
      bbslib::ReadNodeRecord(buffer, node);
      if (write_node) bbslib::WriteNodeRecord(buffer, node);
    }
    if (state.ChatOpen) Require(bbslib::ChatRecordCount() > state.NodeCount);
    bbslib::ReloadBbsConfig();
    bbslib::CloseBbsFiles();
    completed = true;
  });
  if (completed) Require(files.OpenHandleCount() == 0);
  platform::SetExitHandler(nullptr);
  return 0;
}
