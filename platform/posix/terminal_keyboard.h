// The keyboard of a terminal as PC key codes. It takes keys: it waits for them in the program's
// one wait (blocking in ppoll, no busy loop), and it is what that wait watches, so that keys are
// taken in during every other wait too. It never draws: presenting is the main loop's.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/keyboard.h"
#include "platform/posix/event_wait.h"
#include "platform/posix/terminal_keys.h"
#include "platform/posix/terminal_presenter.h"

namespace platform::posix {

class TerminalKeyboard : public KeyboardService, private PollWait::Input {
 public:
  // Keys are read from the terminal the presenter takes its keys from; `wait` watches it.
  TerminalKeyboard(TerminalPresenter& presenter, PollWait& wait)
      : presenter_(presenter), wait_(wait), input_(presenter.Input()) {
    wait_.Attach(this);
  }
  ~TerminalKeyboard() override { wait_.Attach(nullptr); }
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  // Also false early when the wait was woken by a resize or a continue after a stop, so that
  // the loop presents the screen again.
  bool WaitForKey(int timeout_ms) override;

 private:
  int Descriptor() const override;
  void Polled(short revents) override;
  bool TakeKeys() override;
  // Takes in what the terminal has sent, waiting at most for the rest of an escape sequence.
  void TakeInput();
  void TakeCursesInput(std::vector<PcKey>& keys);
  void TakeRawInput(std::vector<PcKey>& keys);
  void Queue(const std::vector<PcKey>& keys);
  [[noreturn]] void TerminalGone();

  TerminalPresenter& presenter_;
  PollWait& wait_;
  int input_;
  KeyDecoder decoder_;
  std::deque<std::uint8_t> codes_;
  bool input_closed_ = false;
};

}  // namespace platform::posix
