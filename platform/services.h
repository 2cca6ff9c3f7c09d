// The services through which the program reaches the machine. The program installs the host's
// implementations at start; tests install fakes.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/heap.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace platform {

struct Services {
  KeyboardService* keyboard = nullptr;
  ClockService* clock = nullptr;
  FileService* files = nullptr;
  HostServices* host = nullptr;
  HeapService* heap = nullptr;
  SignalService* signals = nullptr;  // none: no signal is ever noted
};

Services& CurrentServices();

inline KeyboardService& Keyboard() { return *CurrentServices().keyboard; }
inline ClockService& Clock() { return *CurrentServices().clock; }
inline FileService& Files() { return *CurrentServices().files; }
inline HostServices& Host() { return *CurrentServices().host; }
inline HeapService& Heap() { return *CurrentServices().heap; }

// Environment variable, empty when not set.
std::string GetEnvironment(std::string_view name);

}  // namespace platform
