// The keyboard as PC key codes: a plain key gives its character code, an extended key gives 0
// and then its scan code (F1 59 ... F10 68, Alt+D 32, arrows, Home, End, PgUp, PgDn, Ins, Del).
#pragma once

#include <cstdint>

namespace platform {

// The PC keyboard's scan codes, as extended keys give them.
namespace scan {
constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                       kF8 = 66, kF9 = 67, kF10 = 68, kF11 = 133, kF12 = 134;
constexpr std::uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kCenter = 76, kRight = 77,
                       kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;

// One key with each shift. The cursor keys with Shift give their plain codes, as on the PC, and
// the keypad's centre has no Alt code of its own.
struct Shifted {
  std::uint8_t plain, shift, control, alt;
};
constexpr Shifted kFunctionKeys[12] = {
    {kF1, 84, 94, 104},  {kF2, 85, 95, 105},   {kF3, 86, 96, 106},    {kF4, 87, 97, 107},
    {kF5, 88, 98, 108},  {kF6, 89, 99, 109},   {kF7, 90, 100, 110},   {kF8, 91, 101, 111},
    {kF9, 92, 102, 112}, {kF10, 93, 103, 113}, {kF11, 135, 137, 139}, {kF12, 136, 138, 140},
};
constexpr Shifted kHomeKey{kHome, kHome, 119, 151}, kUpKey{kUp, kUp, 141, 152},
    kPageUpKey{kPageUp, kPageUp, 132, 153}, kLeftKey{kLeft, kLeft, 115, 155},
    kCenterKey{kCenter, kCenter, 143, kCenter}, kRightKey{kRight, kRight, 116, 157},
    kEndKey{kEnd, kEnd, 117, 159}, kDownKey{kDown, kDown, 145, 160},
    kPageDownKey{kPageDown, kPageDown, 118, 161}, kInsertKey{kInsert, kInsert, 146, 162},
    kDeleteKey{kDelete, kDelete, 147, 163};

// Alt with a letter, a digit or a punctuation key: the code of the key pressed.
constexpr std::uint8_t kAltLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr std::uint8_t kAltD = kAltLetters['d' - 'a'];
constexpr std::uint8_t kAltDigits[10] = {129, 120, 121, 122, 123, 124, 125, 126, 127, 128};
constexpr std::uint8_t kAltMinus = 130, kAltEquals = 131, kAltLeftBracket = 26,
                       kAltRightBracket = 27, kAltSemicolon = 39, kAltQuote = 40,
                       kAltBackquote = 41, kAltBackslash = 43, kAltComma = 51, kAltPeriod = 52,
                       kAltSlash = 53, kAltBackspace = 14, kAltEnter = 28, kAltTab = 165;
constexpr std::uint8_t kShiftTab = 15, kControlAt = 3;
static_assert(kAltD == 32);
}  // namespace scan

class KeyboardService {
 public:
  virtual ~KeyboardService() = default;
  // Is a key code waiting?
  virtual bool KeyPressed() = 0;
  // The next key code; waits for one when none is waiting.
  virtual std::uint8_t ReadKey() = 0;
  // Blocks until a key code is waiting or `timeout_ms` has passed (a negative timeout waits
  // without limit). True when a key code is waiting; false also when the wait ended early for
  // the terminal's sake (a resize): the caller looks at its clock and the screen again.
  virtual bool WaitForKey(int timeout_ms) = 0;
};

}  // namespace platform
