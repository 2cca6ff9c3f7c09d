#include "platform/program.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_services.h"

namespace {

std::string order;
platform::ExitHandler saved_first, saved_second;
void FirstHandler() {
  platform::SetExitHandler(saved_first);
  order += "first ";
}
void SecondHandler() {
  platform::SetExitHandler(saved_second);
  order += "second ";
}

TEST(Program, ExitChainRunsInReverseOrderAtEveryEnd) {
  for (int code : {0, 2, 100}) {
    testing_support::ScopedServices services({});
    order.clear();
    saved_first = platform::CurrentExitHandler();
    platform::SetExitHandler(FirstHandler);
    saved_second = platform::CurrentExitHandler();
    platform::SetExitHandler(SecondHandler);
    int result = platform::RunProgram([&] {
      if (code == 100) platform::CheckIo(100, "read", "C:\\BBS\\STATLOG.SL2");
      if (code) platform::EndProgram(code);
    });
    EXPECT_EQ(result, code);
    EXPECT_EQ(order, "second first ");
    if (code == 100) {
      EXPECT_EQ(platform::TheConsole().RowText(1).substr(0, 48),
                "Runtime error 100 at read of C:\\BBS\\STATLOG.SL2.");
    }
  }
}

TEST(Program, ControlBreakWritesCaretCAndEndsWith255) {
  testing_support::ScopedServices services({});
  EXPECT_EQ(platform::RunProgram([] { platform::ControlBreak(); }), 255);
  EXPECT_EQ(platform::TheConsole().RowText(1).substr(0, 3), "^C ");
  EXPECT_EQ(platform::TheConsole().CursorRow(), 2);
}

TEST(Program, RuntimeErrorNumberHasThreeDigits) {
  testing_support::ScopedServices services({});
  EXPECT_EQ(platform::RunProgram([] { platform::RuntimeError(5, "open of X"); }), 5);
  EXPECT_EQ(platform::TheConsole().RowText(1).substr(0, 32), "Runtime error 005 at open of X. ");
}

}  // namespace
