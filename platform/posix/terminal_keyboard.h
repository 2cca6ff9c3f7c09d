// The keyboard of a terminal as PC key codes. Waiting blocks in poll (no busy loop) and wakes
// for a key, a timeout, a resize or a signal; the console is presented before every wait.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/keyboard.h"
#include "platform/posix/terminal_keys.h"
#include "platform/posix/terminal_presenter.h"

namespace platform::posix {

class TerminalKeyboard : public KeyboardService {
 public:
  // Keys are read from the terminal the presenter takes its keys from.
  explicit TerminalKeyboard(TerminalPresenter& presenter)
      : presenter_(presenter), input_(presenter.Input()) {}

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  bool WaitForKey(int timeout_ms) override;
  void ListenFor(std::int32_t microseconds) override;

 private:
  // Sleeps in ppoll with `signal_mask` until input, a signal or the timeout (none: without
  // limit). True when input is there to take; a terminal that hung up ends the program.
  bool SleepForInput(const timespec* timeout, const sigset_t* signal_mask);
  // Takes in what the terminal has sent, waiting at most for the rest of an escape sequence.
  void TakeInput();
  void TakeCursesInput(std::vector<PcKey>& keys);
  void TakeRawInput(std::vector<PcKey>& keys);
  void Queue(const std::vector<PcKey>& keys);
  [[noreturn]] void TerminalGone();

  TerminalPresenter& presenter_;
  int input_;
  KeyDecoder decoder_;
  std::deque<std::uint8_t> codes_;
  bool input_closed_ = false;
};

}  // namespace platform::posix
