/*
 * Checks how the library finds the multitasker it runs under and how it then gives up its time
 * slice. A fake host answers the probes as told and records the calls, which are compared as whole
 * lists, so their order counts. DetectMultitasker stores its finding in the shared Multitasker()
 * state and ReleaseTimeSlice chooses its calls from it, so detection has to run first in each
 * release case.
 */
#include "bbslib/multitasker.h"

#include <gtest/gtest.h>

#include <vector>

#include "bbslib/pause_ticks.h"
#include "tests/support/fake_host.h"
#include "tests/support/scoped_program.h"

namespace {

using bbslib::Multitasker;
using testing_support::FakeHost;
using testing_support::HostCall;
using testing_support::ScopedProgram;
using Answers = FakeHost::Answers;

TEST(DetectMultitasker, FirstHostThatAnswersDecidesAndLaterChecksAreNotMade) {
  struct Case {
    Answers answers;
    std::uint8_t kind;
    std::vector<HostCall> probes;
  };
  // The probes in the order they must be made. Detection stops at the first answer, so a case
  // expects a leading part of this list: Os2 is third, hence begin() + 3. DoubleDos is last and
  // needs all five, as does finding nothing.
  const std::vector<HostCall> all = {HostCall::ProbeDesqview, HostCall::ProbeWindowsEnhanced,
                                     HostCall::ProbeDosVersion, HostCall::ProbeWindowsStandard,
                                     HostCall::ProbeDoubleDos};
  const Case cases[] = {
      {Answers::Nothing, bbslib::NoMultitasker, all},
      {Answers::DesqView, bbslib::DesqView, {all.begin(), all.begin() + 1}},
      {Answers::WindowsEnhanced, bbslib::WindowsEnhanced, {all.begin(), all.begin() + 2}},
      {Answers::Os2, bbslib::Os2, {all.begin(), all.begin() + 3}},
      {Answers::WindowsStandard, bbslib::WindowsStandard, {all.begin(), all.begin() + 4}},
      {Answers::DoubleDos, bbslib::DoubleDos, all},
  };
  for (const Case& c : cases) {
    FakeHost host;
    ScopedProgram services({.host = &host});
    host.AnswerAs(c.answers);
    // Both start at values that detection must overwrite; otherwise leftovers from an earlier case
    // could pass the checks.
    bbslib::DelayMethod() = 2;
    Multitasker().VmReleaseSupported = false;
    bbslib::DetectMultitasker();
    EXPECT_EQ(Multitasker().MultitaskerKind, c.kind) << static_cast<int>(c.answers);
    EXPECT_EQ(host.calls(), c.probes) << static_cast<int>(c.answers);
    EXPECT_EQ(bbslib::DelayMethod(), 1);
    EXPECT_TRUE(Multitasker().VmReleaseSupported);
  }
}

TEST(DetectMultitasker, DesqviewIsPreferredOverAnyOtherHostThatAnswers) {
  FakeHost host;
  ScopedProgram services({.host = &host});
  // Three hosts answer at once, so the probe order alone must decide.
  host.desqview = host.windows_enhanced = host.double_dos = true;
  bbslib::DetectMultitasker();
  EXPECT_EQ(Multitasker().MultitaskerKind, bbslib::DesqView);
}

TEST(ReleaseTimeSlice, EachHostIsAskedInItsOwnWay) {
  struct Case {
    Answers answers;
    bool vm_supported;
    std::vector<HostCall> first, second;
  };
  const HostCall ei = HostCall::EnableInterrupts;
  const std::vector<HostCall> vm = {HostCall::VirtualMachineRelease, ei};
  const Case cases[] = {
      {Answers::DesqView, false, {HostCall::DesqviewRelease, ei}, {HostCall::DesqviewRelease, ei}},
      {Answers::DoubleDos,
       false,
       {HostCall::DoubleDosRelease, ei},
       {HostCall::DoubleDosRelease, ei}},
      {Answers::Nothing, true, vm, vm},
      {Answers::WindowsStandard, true, vm, vm},
      {Answers::WindowsEnhanced, true, vm, vm},
      {Answers::Os2, true, vm, vm},
      // The multiplex release that answers "not supported" is not tried again.
      {Answers::Nothing,
       false,
       {HostCall::VirtualMachineRelease, HostCall::DosIdle, ei},
       {HostCall::DosIdle, ei}},
      {Answers::WindowsEnhanced,
       false,
       {HostCall::VirtualMachineRelease, HostCall::DosIdle, ei},
       {HostCall::DosIdle, ei}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    ScopedProgram services({.host = &host});
    host.AnswerAs(c.answers);
    host.vm_release_supported = c.vm_supported;
    bbslib::DetectMultitasker();
    // Drops the probes, leaving only the calls of the release.
    host.ClearCalls();
    bbslib::ReleaseTimeSlice();
    EXPECT_EQ(host.calls(), c.first) << static_cast<int>(c.answers) << c.vm_supported;
    host.ClearCalls();
    bbslib::ReleaseTimeSlice();
    EXPECT_EQ(host.calls(), c.second) << static_cast<int>(c.answers) << c.vm_supported;
    // DesqView and DoubleDos have release calls of their own, so the virtual machine release is
    // not tried and its flag stays true even where the host would refuse it.
    EXPECT_EQ(Multitasker().VmReleaseSupported,
              c.vm_supported || c.answers == Answers::DesqView || c.answers == Answers::DoubleDos);
  }
}

}  // namespace
