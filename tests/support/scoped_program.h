// Every module of the program as a fresh start finds it, for the life of a test: the viewer's
// and the library's (as viewer::ResetViewerModules and bbslib::ResetLibraryModules leave them);
// the open mode; the console and the exit chain; and the services, with the given fakes
// installed over the current ones. At the end the modules are fresh again and the services as
// they were, so that a test that an ASSERT leaves early leaves nothing behind for the next.
#pragma once

#include "platform/services.h"

namespace testing_support {

// Puts every module of the program back as a fresh start finds it (the services excepted).
void ResetProgramModules();

class ScopedProgram {
 public:
  explicit ScopedProgram(platform::Services services);
  ~ScopedProgram();
  ScopedProgram(const ScopedProgram&) = delete;
  ScopedProgram& operator=(const ScopedProgram&) = delete;

 private:
  platform::Services saved_;
};

}  // namespace testing_support
