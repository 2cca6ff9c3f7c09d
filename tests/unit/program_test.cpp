/*
 * Runs small bodies through RunProgram and checks the three things an end leaves behind: the
 * result code, the order in which the exit handlers ran, and the text on the console or standard
 * error. The handlers form a chain by hand, each one saving the handler current before it and
 * putting it back when called. They share the globals for order and saved handlers, so each test
 * that uses them must clear the order and install the handlers again before the run.
 */
#include "platform/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "tests/support/fake_terminal.h"
#include "tests/support/scoped_program.h"

namespace {

std::string order;
platform::ExitHandler saved_first, saved_second;
// Puts its predecessor back before anything else. That is how the next link gets its turn; a
// handler that left itself installed would hide those set before it.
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
    testing_support::ScopedProgram services({});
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
    // The result alone can't show that CheckIo ended the run, since EndProgram(100) on the next
    // line would give 100 as well. The message on the console can.
    if (code == 100) {
      EXPECT_EQ(platform::TheConsole().RowText(1).substr(0, 48),
                "Runtime error 100 at read of C:\\BBS\\STATLOG.SL2.");
    }
  }
}

TEST(Program, ControlBreakWritesCaretCAndEndsWith255) {
  testing_support::ScopedProgram services({});
  EXPECT_EQ(platform::RunProgram([] { platform::ControlBreak(); }), 255);
  EXPECT_EQ(platform::TheConsole().RowText(1).substr(0, 3), "^C ");
  EXPECT_EQ(platform::TheConsole().CursorRow(), 2);
}

TEST(Program, RuntimeErrorNumberHasThreeDigits) {
  testing_support::ScopedProgram services({});
  EXPECT_EQ(platform::RunProgram([] { platform::RuntimeError(5, "open of X"); }), 5);
  EXPECT_EQ(platform::TheConsole().RowText(1).substr(0, 32), "Runtime error 005 at open of X. ");
}

// What the calls made while it lives write on standard error.
class CapturedStandardError {
 public:
  // The flush comes before dup2, so that text still buffered from earlier goes to the old target
  // and not into the capture.
  CapturedStandardError() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~CapturedStandardError() {
    Restore();
    std::fclose(file_);
  }
  // Ends the capture before reading. The redirected descriptor shares its file position with
  // file_, which stands at the end after the writes, hence the rewind.
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  // Runs once: saved_ becomes -1, so the destructor does nothing more after Text. The flush must
  // precede dup2, or buffered text would miss the file.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

std::function<void()> handler_action;
// Restores the predecessor before it acts, because the action may throw and the rest of the chain
// must still be reachable.
void ActingHandler() {
  platform::SetExitHandler(saved_second);
  order += "acting ";
  handler_action();
}

TEST(Program, AnEscapedExceptionRestoresTheTerminalAndEndsWithInternalFailure) {
  struct Case {
    const char* what;
    std::function<void()> body, handler;
    std::string error_line;    // on standard error
    std::string console_text;  // what the console wrote in line mode
  };
  auto nothing = [] {};
  const std::string bad_alloc_line = "orvane: internal failure: std::bad_alloc\n";
  // Each case gives the body, the action of the exit handler, the line expected on standard error
  // and the console text. Where both body and handler throw, only the body's message is expected.
  const Case cases[] = {
      {"bad_alloc from the body", [] { throw std::bad_alloc(); }, nothing, bad_alloc_line, ""},
      {"a standard exception from the body", [] { throw std::runtime_error("table overflow"); },
       nothing, "orvane: internal failure: table overflow\n", ""},
      {"an exception of another type", [] { throw 42; }, nothing,
       "orvane: internal failure: an exception of unknown type\n", ""},
      {"bad_alloc in the exit chain after an orderly end", [] { platform::EndProgram(2); },
       [] { throw std::bad_alloc(); }, bad_alloc_line, ""},
      {"the first failure is the one reported", [] { throw std::logic_error("first"); },
       [] { throw std::logic_error("second"); }, "orvane: internal failure: first\n", ""},
      {"a run-time error's line stays when the exit chain fails",
       [] { platform::RuntimeError(5, "open of X"); }, [] { throw std::bad_alloc(); },
       bad_alloc_line, "Runtime error 005 at open of X.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScopedProgram services({});
    testing_support::RecordingPresenter presenter;
    platform::TheConsole().SetPresenter(&presenter);
    order.clear();
    saved_first = platform::CurrentExitHandler();
    platform::SetExitHandler(FirstHandler);
    saved_second = platform::CurrentExitHandler();
    platform::SetExitHandler(ActingHandler);
    handler_action = c.handler;
    CapturedStandardError error;
    int result = platform::RunProgram(c.body);
    EXPECT_EQ(result, platform::exit_code::kInternalFailure);
    // FirstHandler is expected even in the cases where ActingHandler throws: a failing link
    // doesn't cut the chain short.
    EXPECT_EQ(order, "acting first ");
    EXPECT_TRUE(presenter.finished);
    EXPECT_EQ(error.Text(), c.error_line);
    EXPECT_EQ(presenter.line_output, c.console_text);
  }
}

}  // namespace
