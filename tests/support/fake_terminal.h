// A key queue and a presenter that records what the program showed, for tests of the viewer
// that run without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace testing_support {

class FakeKeyboard : public platform::KeyboardService {
 public:
  void Type(std::initializer_list<std::uint8_t> codes) { keys_.insert(keys_.end(), codes); }
  void TypeExtended(std::uint8_t scan) { Type({0, scan}); }
  // Called on every wait, with the timeout asked for; may type keys or move a fake clock.
  std::function<void(int timeout_ms)> on_wait;
  const std::vector<int>& waits() const { return waits_; }

  bool KeyPressed() override { return !keys_.empty(); }
  std::uint8_t ReadKey() override;
  bool WaitForKey(int timeout_ms) override;

 private:
  std::deque<std::uint8_t> keys_;
  std::vector<int> waits_;
};

class RecordingPresenter : public platform::ConsolePresenter {
 public:
  std::string line_output;  // what line mode wrote, with "\n" for line ends
  int presents = 0;
  bool full_screen = false;
  bool finished = false;

  void WriteText(std::string_view text, std::uint8_t) override { line_output += text; }
  void WriteLineEnd() override { line_output += '\n'; }
  void BeginFullScreen() override { full_screen = true; }
  void Present(const platform::Console&) override { ++presents; }
  void Finish(const platform::Console&) override { finished = true; }
};

}  // namespace testing_support
