/*
 * Saves the current service pointers, resets the modules and lays the given fakes over the
 * services; the destructor resets the modules again and then restores the saved pointers. Nested
 * instances must end in reverse order, since each restores what it found.
 */
#include "tests/support/scoped_program.h"

#include "bbslib/library_start.h"
#include "platform/console.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "viewer/startup.h"

namespace testing_support {

void ResetProgramModules() {
  viewer::ResetViewerModules();
  bbslib::ResetLibraryModules();
  platform::FileMode() = 2;  // read/write, as the run-time starts
  platform::TheConsole().Reset();
  platform::TheConsole().SetPresenter(nullptr);
  platform::SetExitHandler(nullptr);
}

ScopedProgram::ScopedProgram(platform::Services services) : saved_(platform::CurrentServices()) {
  ResetProgramModules();
  platform::Services& current = platform::CurrentServices();
  // A null member keeps the service already installed, so a test names just the fakes it needs.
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
