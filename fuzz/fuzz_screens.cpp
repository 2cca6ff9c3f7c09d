// Each screen drawn from arbitrary file bytes: any STATLOG.SL2, NODES.SL2, LOG.SL2 and USER.SL2
// a damaged board could hold, and any node count. A drawing either completes or ends the
// program in order (a report and an exit code); it never crashes, and it never writes outside
// the screen.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bbslib/bbs_config.h"
#include "bbslib/library_start.h"
#include "bbslib/pause_ticks.h"
#include "bbslib/shared_file.h"
#include "bbslib/user_files.h"
#include "fuzz/fuzz_input.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "tests/support/fake_machine.h"
#include "viewer/call_log_screen.h"
#include "viewer/main_screen.h"
#include "viewer/node_screen.h"
#include "viewer/viewer_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t screen = data[0] % 4;
  const std::int16_t node_count = static_cast<std::int16_t>(data[1] | (data[2] << 8));
  data += 3, size -= 3;

  testing_support::FakeMachine machine;
  machine.clock.SetStepPerReading(1);  // waits come to an end
  testing_support::FakeFileService& files = machine.files;
  files.keep_calls = false;  // thousands of calls, none looked at
  machine.host.keep_calls = false;
  files.AddFile("STATLOG.SL2", fuzzing::TakePiece(data, size, 4095));
  files.AddFile("NODES.SL2", fuzzing::TakePiece(data, size, 4095));
  files.AddFile("LOG.SL2", fuzzing::TakePiece(data, size, 4095));
  files.AddFile("USER.SL2", fuzzing::TakePiece(data, size, 4095));
  files.AddFile("ALIAS.SL2", fuzzing::TakePiece(data, size, 4095));

  platform::FileMode() = platform::dos::kSharedReadWrite;
  viewer::Settings() = viewer::ViewerSettings{};
  viewer::Settings().StatFile = "STATLOG.SL2";
  viewer::Settings().NodeFile = "NODES.SL2";
  viewer::Settings().CallFile = "LOG.SL2";

  platform::RunProgram([&] {
    bbslib::StartLibrary();
    bbslib::DelayMethod() = 0xFF;  // no waiting between retries
    switch (screen) {
      case 0:
        viewer::DrawMainScreen();
        break;
      case 1:
        viewer::DrawNodeScreen(node_count);
        break;
      case 2:
        viewer::DrawCallLogScreen();
        break;
      case 3:
        viewer::ResetStatistics();
        break;
    }
  });
  // The file layer's state must not keep a handle of this run's fake service.
  bbslib::InitUserFiles();
  platform::SetExitHandler(nullptr);
  return 0;
}
