/*
 * Turns one chosen multitasker into the answers of the fake's probes.
 */
#include "tests/support/fake_host.h"

namespace testing_support {

void FakeHost::AnswerAs(Answers answers) {
  desqview = answers == Answers::DesqView;
  windows_enhanced = answers == Answers::WindowsEnhanced;
  windows_standard = answers == Answers::WindowsStandard;
  double_dos = answers == Answers::DoubleDos;
  // Os2 shows only here, as version 20.30, with all four flags false.
  dos_version = answers == Answers::Os2 ? platform::DosVersionNumber{20, 30}
                                        : platform::DosVersionNumber{5, 0};
}

}  // namespace testing_support
