// The services of the host multitaskers, as the program can probe and call them. On a host
// where none of them runs, every probe answers "not present" and the releases give the
// processor away in the host's own way.
#pragma once

#include <cstdint>

namespace platform {

struct DosVersionNumber {
  std::uint8_t major = 0, minor = 0;
};

class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual bool DesqviewPresent() = 0;
  virtual bool WindowsEnhancedPresent() = 0;
  virtual bool WindowsStandardPresent() = 0;
  virtual bool DoubleDosPresent() = 0;
  // DOS version (function 30h); major 20 means a DOS session under OS/2 2.x.
  virtual DosVersionNumber DosVersion() = 0;

  virtual void DesqviewRelease() = 0;
  virtual void DoubleDosRelease() = 0;
  // Multiplex release of the current virtual machine's time slice; false when the host
  // answers that the call is not supported.
  virtual bool VirtualMachineRelease() = 0;
  virtual void DosIdle() = 0;
  virtual void EnableInterrupts() = 0;
  // The waiter's plan: nothing it waits for can come within `microseconds`, so the next
  // release may keep the processor away that long, and no longer. A host whose releases
  // return when the host decides may ignore it.
  virtual void LimitNextRelease(std::int32_t microseconds) { (void)microseconds; }
};

}  // namespace platform
