/*
 * Key reads drain a queue; when it is empty, on_wait gets the chance to type more, and a stuck
 * program ends in an exception.
 */
#include "tests/support/fake_terminal.h"

#include <stdexcept>

#include "platform/console.h"

namespace testing_support {

std::uint8_t FakeKeyboard::ReadKey() {
  while (keys_.empty()) {
    if (!WaitForKey(-1) && keys_.empty())
      throw std::logic_error("FakeKeyboard: ReadKey with no key and no way to get one");
  }
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

bool FakeKeyboard::WaitForKey(int timeout_ms) {
  waits_.push_back(timeout_ms);
  // The cap counts waits over the keyboard's whole life, not in a row.
  if (waits_.size() > 100000) throw std::logic_error("FakeKeyboard: the program never stops");
  if (keys_.empty() && on_wait) on_wait(timeout_ms);
  return !keys_.empty();
}

}  // namespace testing_support
