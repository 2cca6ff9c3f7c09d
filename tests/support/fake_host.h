// A host that answers the multitasker probes as a chosen multitasker would, and counts what
// the program asks of it. `on_yield` runs whenever the program gives the processor away, so a
// test can let time pass on a fake clock meanwhile.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/host.h"

namespace testing_support {

enum class HostCall {
  ProbeDesqview,
  ProbeWindowsEnhanced,
  ProbeDosVersion,
  ProbeWindowsStandard,
  ProbeDoubleDos,
  DesqviewRelease,
  DoubleDosRelease,
  VirtualMachineRelease,
  DosIdle,
  EnableInterrupts,
};

class FakeHost : public platform::HostServices {
 public:
  enum class Answers { Nothing, DesqView, DoubleDos, WindowsStandard, WindowsEnhanced, Os2 };
  void AnswerAs(Answers answers);

  bool desqview = false, windows_enhanced = false, windows_standard = false, double_dos = false;
  platform::DosVersionNumber dos_version{5, 0};
  // What the multiplex release answers.
  bool vm_release_supported = true;
  std::function<void()> on_yield;
  // False: calls and release limits are not kept (a fuzz run makes hundreds and looks at none).
  bool keep_calls = true;

  const std::vector<HostCall>& calls() const { return calls_; }
  int Count(HostCall call) const {
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  void ClearCalls() { calls_.clear(); }

  bool DesqviewPresent() override { return Probe(HostCall::ProbeDesqview, desqview); }
  bool WindowsEnhancedPresent() override {
    return Probe(HostCall::ProbeWindowsEnhanced, windows_enhanced);
  }
  bool WindowsStandardPresent() override {
    return Probe(HostCall::ProbeWindowsStandard, windows_standard);
  }
  bool DoubleDosPresent() override { return Probe(HostCall::ProbeDoubleDos, double_dos); }
  platform::DosVersionNumber DosVersion() override {
    Keep(HostCall::ProbeDosVersion);
    return dos_version;
  }
  void DesqviewRelease() override { Yield(HostCall::DesqviewRelease); }
  void DoubleDosRelease() override { Yield(HostCall::DoubleDosRelease); }
  bool VirtualMachineRelease() override {
    Yield(HostCall::VirtualMachineRelease);
    return vm_release_supported;
  }
  void DosIdle() override { Yield(HostCall::DosIdle); }
  void EnableInterrupts() override { Keep(HostCall::EnableInterrupts); }
  void LimitNextRelease(std::int32_t microseconds) override {
    if (keep_calls) release_limits.push_back(microseconds);
  }
  // What the waits said of their next release, in order.
  std::vector<std::int32_t> release_limits;

 private:
  void Keep(HostCall call) {
    if (keep_calls) calls_.push_back(call);
  }
  bool Probe(HostCall call, bool answer) {
    Keep(call);
    return answer;
  }
  void Yield(HostCall call) {
    Keep(call);
    if (on_yield) on_yield();
  }
  std::vector<HostCall> calls_;
};

}  // namespace testing_support
