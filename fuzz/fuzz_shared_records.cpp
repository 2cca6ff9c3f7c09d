// A shared record file (USER.SL2, ALIAS.SL2) of any bytes, worked on as the library's users
// may: records read and written straight and through the cache, the header lock taken and
// given up, the cache switched on with any number of slots up to 1,023. No crash; a run that
// completes leaves no file open and every heap block given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bbslib/library_start.h"
#include "bbslib/pause_ticks.h"
#include "bbslib/record_cache.h"
#include "bbslib/records.h"
#include "bbslib/shared_file.h"
#include "platform/dos_files.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_heap.h"
#include "tests/support/fake_host.h"
#include "tests/support/scoped_program.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool multinode = data[0] & 1;
  const std::size_t heap_room = std::size_t{data[1]} << 8;
  const std::size_t file_length = (data[2] | (data[3] << 8)) % 8192;
  data += 4, size -= 4;
  const std::size_t taken = file_length < size ? file_length : size;
  std::vector<std::uint8_t> bytes(data, data + taken);
  data += taken, size -= taken;

  testing_support::FakeClock clock;
  testing_support::FakeFileService files;
  files.keep_calls = false;  // thousands of calls, none looked at
  testing_support::FakeHost host;
  host.keep_calls = false;
  testing_support::FakeHeap heap(heap_room);
  clock.SetStepPerReading(1);
  testing_support::ScopedProgram services(
      {.clock = &clock, .files = &files, .host = &host, .heap = &heap});
  files.AddFile("USER.SL2", bytes);
  platform::FileMode() = platform::dos::kSharedReadWrite;

  bool completed = false;
  platform::RunProgram([&] {
    bbslib::StartLibrary();
    bbslib::DelayMethod() = 0xFF;
    bbslib::Multinode() = multinode;
    bbslib::SharedFile file;
    bbslib::InitShared(file);
    file.file.Assign("USER.SL2");
    if (!bbslib::OpenShared(file)) return;
    // Records are at most 16 KB here, so that a run stays quick.
    if (file.RecordSize > 16384) {
      bbslib::CloseShared(file);
      completed = true;
      return;
    }
    std::vector<std::uint8_t> record(file.RecordSize);
    // Each operation is a byte and a 16-bit argument. An input is at most 512 bytes
    // (fuzz_shared_records.options), some 170 operations: every part of the cache is reached
    // within the first seconds either way, and the longer inputs libFuzzer grows towards its
    // 4 KB only repeat them, at up to a third of the executions.
    while (size >= 3) {
      const std::uint8_t op = data[0];
      const std::int16_t argument = static_cast<std::int16_t>(data[1] | (data[2] << 8));
      data += 3, size -= 3;
      // A write far beyond the end would only make the in-memory file huge, and the run slow:
      // every such write fills the gap with zeros, in fresh memory.
      const std::int64_t end = std::int64_t{bbslib::RecordOffset(file, argument)} + file.RecordSize;
      const bool write = op % 8 == 1 || op % 8 == 2;
      if (write && end > (1 << 16)) continue;
      switch (op % 8) {
        case 0:
          bbslib::ReadCachedRecord(file, argument, record.data());
          break;
        case 1:
          bbslib::WriteCachedRecord(file, argument, record.data());
          break;
        case 2:
          bbslib::WriteRecord(file, argument, record.data());
          break;
        case 3:
          (void)bbslib::RecordCount(file);
          break;
        case 4:
          // At most 1,023 slots here (any sign, and none), so that a run stays quick: every
          // read looks through every slot, and the heap alone would allow thousands of slots
          // of small records, each read then costing as much as a whole run.
          bbslib::EnableCache(file, static_cast<std::int16_t>(argument % 1024));
          break;
        case 5:
          bbslib::LockShared(file);
          break;
        case 6:
          bbslib::UnlockShared(file);
          break;
        default:
          bbslib::FlushCache(file);
          break;
      }
    }
    bbslib::CloseShared(file);
    completed = true;
  });
  if (completed) {
    Require(files.OpenHandleCount() == 0);
    Require(heap.Outstanding() == 0);
  }
  Require(heap.bad_frees() == 0);
  platform::SetExitHandler(nullptr);
  return 0;
}
