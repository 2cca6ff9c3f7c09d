// Turns what a terminal sends for a key into PC key codes. Curses decodes the sequences its
// terminal description knows, mapped here by curses' codes; this decoder takes the rest: the
// function keys as xterm, rxvt, PuTTY and the Linux console send them, xterm's modified keys,
// the application keypad, Alt+key as ESC then the key, and the bytes of the locale's characters.
// No terminal is needed, so tables of escape strings test it.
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
  // One byte as it came from the terminal, a character of the locale's encoding or a part of
  // one. A byte that neither begins nor continues a character there (line noise, a Latin-1
  // terminal, 8-bit Meta) stands alone for the Latin-1 character of its value, and the bytes
  // after it are decoded afresh: one key at most, and no key after it lost or held back.
  void FeedByte(unsigned char byte, std::vector<PcKey>& keys);
  // One character as it came from the terminal; finished keys are appended to `keys`.
  void Feed(char32_t character, std::vector<PcKey>& keys);
  // The input has paused, or a key that curses decoded comes next: a character begun and not
  // finished is taken byte by byte as above, a sequence cut short as it stands (a lone ESC is
  // the Escape key, ESC and one character is Alt+that key; a torn sequence is dropped).
  void Flush(std::vector<PcKey>& keys);
  // Inside an escape sequence or a character: more of it may still be on its way.
  bool InSequence() const { return state_ != State::kGround || !bytes_.empty(); }
  // Nothing yet after an ESC.
  bool AfterEscape() const { return state_ == State::kEscape; }

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kDiscard };
  void FinishCsi(char32_t final, std::vector<PcKey>& keys);
  void FinishSs3(char32_t final, std::vector<PcKey>& keys);
  void Reset();

  void FeedStray(std::vector<PcKey>& keys);

  State state_ = State::kGround;
  std::string parameters_;  // CSI/SS3 parameter bytes collected so far
  std::string bytes_;       // the bytes of a character not yet whole
};

// What a character that code page 437 lacks (the euro sign, an emoji) gives: still a key.
inline constexpr std::uint8_t kUnknownCharacter = '?';

// The PC key for a plain character: DEL is Backspace (8), NUL is the extended key 3 (Ctrl-@),
// characters beyond ASCII give their code page 437 byte, or kUnknownCharacter when it has
// none; the C1 controls (U+0080 to U+009F) give nothing.
std::optional<PcKey> KeyForCharacter(char32_t character);
// The PC key for a key curses decoded, by its code (KEY_F(1), KEY_UP ...); none for a code
// curses gives to a key it knows by name alone.
std::optional<PcKey> KeyForCursesCode(int code);
// The PC key for a key that curses knows by name alone, the modified cursor keys of xterm's
// description ("kLFT5" is Ctrl+Left), whose codes curses assigns as it reads the description.
std::optional<PcKey> KeyForCursesName(std::string_view name);
// The PC key for a key curses decoded, given the strings the description binds to its code:
// the key those escape sequences are to the decoder above when they agree on one, whatever the
// description calls it (vt100's F5 is keypad 4 in application mode, its F0 keypad 9: a keypad
// key is never a function key); else the key of its code, else of its name.
std::optional<PcKey> KeyForCursesKey(int code, std::string_view name,
                                     const std::vector<std::string>& sequences);

// All keys in a string of characters, as if it had come in one piece and then paused.
std::vector<PcKey> DecodeKeys(std::u32string_view input);
// All keys in a string of bytes in the locale's encoding, likewise.
std::vector<PcKey> DecodeBytes(std::string_view input);

}  // namespace platform::posix
