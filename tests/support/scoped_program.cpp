#include "tests/support/scoped_program.h"

#include "bbslib/bbs_config.h"
#include "bbslib/multitasker.h"
#include "bbslib/node_chat_files.h"
#include "bbslib/shared_file.h"
#include "bbslib/user_files.h"
#include "platform/console.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "viewer/main_loop.h"
#include "viewer/main_screen.h"
#include "viewer/viewer_settings.h"

namespace testing_support {

void ResetProgramModules() {
  viewer::Settings() = viewer::ViewerSettings{};
  viewer::Loop() = viewer::LoopState{};
  viewer::LastStatLogRecord().reset();
  bbslib::BbsConfigModule() = bbslib::BbsConfigState{};
  bbslib::Multitasker() = bbslib::MultitaskerState{};
  bbslib::FileLayer() = bbslib::FileLayerState{};
  bbslib::UserFiles() = bbslib::UserFilesState{};
  bbslib::NodeBuffer() = bbslib::NodeRecordBuffer{};
  platform::FileMode() = 2;  // read/write, as the run-time starts
  platform::TheConsole().Reset();
  platform::TheConsole().SetPresenter(nullptr);
  platform::SetExitHandler(nullptr);
}

void StartLibrary() {
  bbslib::DetectMultitasker();
  bbslib::InitBbsConfig();
  bbslib::InitFileLayer();
  bbslib::InitUserFiles();
}

ScopedProgram::ScopedProgram(platform::Services services) : saved_(platform::CurrentServices()) {
  ResetProgramModules();
  platform::Services& current = platform::CurrentServices();
  if (services.keyboard) current.keyboard = services.keyboard;
  if (services.clock) current.clock = services.clock;
  if (services.files) current.files = services.files;
  if (services.host) current.host = services.host;
  if (services.heap) current.heap = services.heap;
  if (services.signals) current.signals = services.signals;
}

ScopedProgram::~ScopedProgram() {
  // The modules first, while the fakes that may own what they hold are still installed.
  ResetProgramModules();
  platform::CurrentServices() = saved_;
}

}  // namespace testing_support
