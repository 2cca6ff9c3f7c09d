// Turns what a terminal sends for a key into PC key codes. Curses decodes the sequences its
// terminal description knows; this decoder takes the rest: the function keys as xterm, rxvt,
// PuTTY and the Linux console send them, xterm's modified keys, the application keypad, and
// Alt+key as ESC then the key. No terminal is needed, so tables of escape strings test it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// One PC key: a character code, or (extended) 0 followed by a scan code.
struct PcKey {
  bool extended = false;
  std::uint8_t code = 0;
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

inline constexpr char32_t kEscape = 0x1B;
inline constexpr std::uint8_t kControlC = 3;

class KeyDecoder {
 public:
  // One character as it came from the terminal; finished keys are appended to `keys`.
  void Feed(char32_t character, std::vector<PcKey>& keys);
  // The input has paused: a sequence cut short is taken as it stands (a lone ESC is the
  // Escape key, ESC and one character is Alt+that key; a torn sequence is dropped).
  void Flush(std::vector<PcKey>& keys);
  // Inside an escape sequence: more of it may still be on its way.
  bool InSequence() const { return state_ != State::kGround; }
  // Nothing yet after an ESC.
  bool AfterEscape() const { return state_ == State::kEscape; }

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kDiscard };
  void FinishCsi(char32_t final, std::vector<PcKey>& keys);
  void FinishSs3(char32_t final, std::vector<PcKey>& keys);
  void Reset();

  State state_ = State::kGround;
  std::string parameters_;  // CSI/SS3 parameter bytes collected so far
};

// The PC key for a plain character: DEL is Backspace (8), NUL is the extended key 3 (Ctrl-@),
// characters beyond ASCII give their code page 437 byte, others give nothing.
std::optional<PcKey> KeyForCharacter(char32_t character);
// The PC key for a curses key, by the name curses gives it ("KEY_F(1)", "KEY_UP", "kLFT5" ...).
std::optional<PcKey> KeyForCursesName(std::string_view name);

// All keys in a string of characters, as if it had come in one piece and then paused.
std::vector<PcKey> DecodeKeys(std::u32string_view input);

}  // namespace platform::posix
