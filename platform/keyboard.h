// The keyboard as PC key codes: a plain key gives its character code, an extended key gives 0
// and then its scan code (F1 59 ... F10 68, Alt+D 32, arrows, Home, End, PgUp, PgDn, Ins, Del).
#pragma once

#include <cstdint>

namespace platform {

namespace scan {
constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                       kF8 = 66, kF9 = 67, kF10 = 68;
constexpr std::uint8_t kAltD = 32;
constexpr std::uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
}  // namespace scan

class KeyboardService {
 public:
  virtual ~KeyboardService() = default;
  // Is a key code waiting?
  virtual bool KeyPressed() = 0;
  // The next key code; waits for one when none is waiting.
  virtual std::uint8_t ReadKey() = 0;
  // Presents the console, then blocks until a key code is waiting or `timeout_ms` has passed
  // (a negative timeout waits without limit). True when a key code is waiting.
  virtual bool WaitForKey(int timeout_ms) = 0;
  // The wait inside every other wait: blocks up to `microseconds` for input or a signal and
  // takes what came into the queue, in order, without presenting the console and without
  // handing keys out. Ctrl-C and the ending signals act at once. Returns early when input came.
  virtual void ListenFor(std::int32_t microseconds) = 0;
};

}  // namespace platform
