// Installs fakes as the platform's services for the life of a test, and puts the console and
// the exit chain back as a fresh program would find them.
#pragma once

#include "platform/console.h"
#include "platform/program.h"
#include "platform/services.h"

namespace testing_support {

class ScopedServices {
 public:
  explicit ScopedServices(platform::Services services) : saved_(platform::CurrentServices()) {
    platform::Services& current = platform::CurrentServices();
    if (services.keyboard) current.keyboard = services.keyboard;
    if (services.clock) current.clock = services.clock;
    if (services.files) current.files = services.files;
    if (services.host) current.host = services.host;
    if (services.heap) current.heap = services.heap;
    if (services.signals) current.signals = services.signals;
    platform::TheConsole().Reset();
    platform::TheConsole().SetPresenter(nullptr);
    platform::SetExitHandler(nullptr);
  }
  ~ScopedServices() {
    platform::CurrentServices() = saved_;
    platform::TheConsole().SetPresenter(nullptr);
    platform::SetExitHandler(nullptr);
  }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  platform::Services saved_;
};

}  // namespace testing_support
