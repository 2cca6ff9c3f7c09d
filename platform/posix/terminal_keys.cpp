/*
 * Maps terminal input to PC keys along two paths. Raw bytes pass through FeedByte, which assembles
 * them into characters by the locale, then Feed, a state machine that appends finished keys to the
 * caller's vector; curses' keys are looked up by code, name or bound sequence. Both paths meet in
 * KeyFor, which picks a scan code by key and modifiers. A decoder keeps its state between calls,
 * so a pause must be followed by Flush, or a lone ESC stays pending.
 */
#include "platform/posix/terminal_keys.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cwchar>
#include <utility>

#include "platform/cp437.h"
#include "platform/keyboard.h"

// For the key codes alone: no curses function is called here, and none of its macros is wanted.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace platform::posix {

namespace {

// The order is relied on twice: each value indexes kScanCodes, and FunctionKey reaches F1 to F12
// by adding to kF1. A new key needs its codes at the same place in that table.
enum class Named {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kHome,
  kUp,
  kPageUp,
  kLeft,
  kCenter,
  kRight,
  kEnd,
  kDown,
  kPageDown,
  kInsert,
  kDelete
};

// Modifier bits as xterm counts them in its parameter (value - 1).
constexpr int kShift = 1, kAlt = 2, kControl = 4, kMeta = 8;

// Each named key's codes, in the order of Named.
constexpr scan::Shifted kScanCodes[] = {
    scan::kFunctionKeys[0],  scan::kFunctionKeys[1],
    scan::kFunctionKeys[2],  scan::kFunctionKeys[3],
    scan::kFunctionKeys[4],  scan::kFunctionKeys[5],
    scan::kFunctionKeys[6],  scan::kFunctionKeys[7],
    scan::kFunctionKeys[8],  scan::kFunctionKeys[9],
    scan::kFunctionKeys[10], scan::kFunctionKeys[11],
    scan::kHomeKey,          scan::kUpKey,
    scan::kPageUpKey,        scan::kLeftKey,
    scan::kCenterKey,        scan::kRightKey,
    scan::kEndKey,           scan::kDownKey,
    scan::kPageDownKey,      scan::kInsertKey,
    scan::kDeleteKey,
};
// Catches a key added to one list and not the other, but not two entries swapped.
static_assert(std::size(kScanCodes) == static_cast<std::size_t>(Named::kDelete) + 1);

PcKey Extended(std::uint8_t scan) { return {true, scan}; }

// A PC key has one code per modifier, so combinations are ranked: Alt or Meta first, then Ctrl,
// then Shift. Modifiers 5 (Ctrl + Shift) thus give the Ctrl code.
PcKey KeyFor(Named key, int modifiers = 0) {
  const scan::Shifted& codes = kScanCodes[static_cast<int>(key)];
  if (modifiers & (kAlt | kMeta)) return Extended(codes.alt);
  if (modifiers & kControl) return Extended(codes.control);
  if (modifiers & kShift) return Extended(codes.shift);
  return Extended(codes.plain);
}

// Takes 1 to 12 and does not check it; callers keep to that range, since a larger number would run
// into kHome and the keys after it.
Named FunctionKey(int number) {
  return static_cast<Named>(static_cast<int>(Named::kF1) + number - 1);
}

// Alt+key as ESC then the key: the scan code of the key pressed with Alt.
std::optional<std::uint8_t> AltScanCode(char32_t c) {
  // Capitals are folded first, so ESC then 'A' gives the same scan code as ESC then 'a'.
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c >= 'a' && c <= 'z') return scan::kAltLetters[c - 'a'];
  if (c >= '0' && c <= '9') return scan::kAltDigits[c - '0'];
  switch (c) {
    case '-':
      return scan::kAltMinus;
    case '=':
      return scan::kAltEquals;
    case '[':
      return scan::kAltLeftBracket;
    case ']':
      return scan::kAltRightBracket;
    case ';':
      return scan::kAltSemicolon;
    case '\'':
      return scan::kAltQuote;
    case '`':
      return scan::kAltBackquote;
    case '\\':
      return scan::kAltBackslash;
    case ',':
      return scan::kAltComma;
    case '.':
      return scan::kAltPeriod;
    case '/':
      return scan::kAltSlash;
    case 0x7F:
    case 0x08:
      return scan::kAltBackspace;
    case '\r':
      return scan::kAltEnter;
    case '\t':
      return scan::kAltTab;
    default:
      return std::nullopt;
  }
}

// The numbered keys of "ESC [ n ~" (VT220, rxvt, PuTTY, the Linux console).
std::optional<Named> TildeKey(int number) {
  // The numbers have gaps at 16 and 22, hence three offsets: 15 is F5, 17 is F6 (17 - 11), 21 is
  // F10, 23 is F11 (23 - 12).
  switch (number) {
    case 1:
    case 7:
      return Named::kHome;
    case 2:
      return Named::kInsert;
    case 3:
      return Named::kDelete;
    case 4:
    case 8:
      return Named::kEnd;
    case 5:
      return Named::kPageUp;
    case 6:
      return Named::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionKey(number - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionKey(number - 11);
    case 23:
    case 24:
      return FunctionKey(number - 12);
    default:
      return std::nullopt;
  }
}

// Keys named by the final letter of a CSI or SS3 sequence.
std::optional<Named> LetterKey(char32_t final) {
  switch (final) {
    case 'A':
      return Named::kUp;
    case 'B':
      return Named::kDown;
    case 'C':
      return Named::kRight;
    case 'D':
      return Named::kLeft;
    case 'E':
    case 'G':
      return Named::kCenter;
    case 'H':
      return Named::kHome;
    case 'F':
      return Named::kEnd;
    case 'P':
      return Named::kF1;
    case 'Q':
      return Named::kF2;
    case 'R':
      return Named::kF3;
    case 'S':
      return Named::kF4;
    default:
      return std::nullopt;
  }
}

// "1;5" -> {1, 5}; an empty field is -1. False when something other than digits and ';'.
bool SplitParameters(std::string_view text, int (&numbers)[2]) {
  // Both start at -1, so a field that is empty or absent reads the same to the callers.
  numbers[0] = numbers[1] = -1;
  int field = 0;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view part = text.substr(0, end);
    // Fields after the second are passed over unparsed; the callers use two at most.
    if (field < 2 && !part.empty()) {
      auto [rest, error] = std::from_chars(part.data(), part.data() + part.size(), numbers[field]);
      // Fails on a number too large for an int as well as on a character left over after the
      // digits, so either makes the caller treat the parameters as unusable.
      if (error != std::errc() || rest != part.data() + part.size()) return false;
    }
    ++field;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

// An absent field (-1), 0 and 1 all mean no modifier; 5 gives 4, which is kControl.
int ModifierBits(int parameter) { return parameter > 1 ? parameter - 1 : 0; }

void Emit(std::vector<PcKey>& keys, std::optional<PcKey> key) {
  if (key) keys.push_back(*key);
}

// Bounds what a sequence without an end can collect: the 33rd parameter byte switches the decoder
// to kDiscard, which stores nothing more.
constexpr std::size_t kLongestSequence = 32;

}  // namespace

std::optional<PcKey> KeyForCharacter(char32_t c) {
  if (c == 0) return Extended(scan::kControlAt);
  if (c == 0x7F) return PcKey{false, 8};
  if (c < 0x80) return PcKey{false, static_cast<std::uint8_t>(c)};
  if (c < 0xA0) return std::nullopt;  // C1 controls: line noise, no key typed
  // Latin-1, which 8-bit Meta and line noise bring most, looked up once (0: none).
  static const auto kLatin1 = [] {
    // Index 0 stands for U+00A0 and 0x5F for U+00FF. The C1 range has been turned away above, so c
    // - 0xA0 cannot go below zero.
    std::array<std::uint8_t, 0x60> codes{};
    for (char32_t latin1 = 0xA0; latin1 <= 0xFF; ++latin1)
      codes[latin1 - 0xA0] = UnicodeToCp437(latin1).value_or(0);
    return codes;
  }();
  std::optional<std::uint8_t> code =
      c <= 0xFF ? std::optional<std::uint8_t>(kLatin1[c - 0xA0]) : UnicodeToCp437(c);
  // A code below 0x80, including the table's 0 for "none", is refused, so a character beyond ASCII
  // cannot turn into a control code or an ASCII key other than kUnknownCharacter.
  if (code && *code >= 0x80) return PcKey{false, *code};
  return PcKey{false, kUnknownCharacter};
}

// Leaves bytes_ alone: Feed calls this while FeedByte may still hold undecoded bytes, which would
// otherwise be lost.
void KeyDecoder::Reset() {
  state_ = State::kGround;
  parameters_.clear();
}

// Needs bytes_ to be non-empty. The byte is removed before it is fed as the Latin-1 character of
// its value; in a UTF-8 locale a stray 0xE9 becomes U+00E9.
void KeyDecoder::FeedStray(std::vector<PcKey>& keys) {
  const auto stray = static_cast<unsigned char>(bytes_.front());
  bytes_.erase(0, 1);
  Feed(stray, keys);
}

void KeyDecoder::FeedByte(unsigned char byte, std::vector<PcKey>& keys) {
  // An ASCII byte that begins a character is that character in every encoding a terminal's
  // locale may have.
  if (bytes_.empty() && byte < 0x80) {
    Feed(byte, keys);
    return;
  }
  bytes_ += static_cast<char>(byte);
  while (!bytes_.empty()) {
    // A fresh state for each try, because bytes_ still holds the character from its first byte; a
    // state carried over would count the earlier bytes twice.
    std::mbstate_t state{};
    wchar_t character = 0;
    std::size_t used = std::mbrtowc(&character, bytes_.data(), bytes_.size(), &state);
    if (used == static_cast<std::size_t>(-2)) return;  // the rest of it is still to come
    // Only the first byte is given up and the rest is tried again. In UTF-8, 0xC3 then 'A' gives
    // '?' (U+00C3 is not in code page 437) and then 'A', so the real key survives.
    if (used == static_cast<std::size_t>(-1)) {
      FeedStray(keys);
      continue;
    }
    bytes_.erase(0, std::max<std::size_t>(used, 1));  // 0: the NUL character, one byte
    Feed(static_cast<char32_t>(character), keys);
  }
}

// Takes one character through the state machine. Where a character does not fit the sequence,
// Reset comes before the nested Feed, so that call starts in kGround and goes no deeper.
void KeyDecoder::Feed(char32_t c, std::vector<PcKey>& keys) {
  switch (state_) {
    case State::kGround:
      if (c == kEscape) {
        state_ = State::kEscape;
      } else {
        Emit(keys, KeyForCharacter(c));
      }
      return;
    case State::kEscape:
      if (c == '[') {
        state_ = State::kCsi;
      } else if (c == 'O') {
        state_ = State::kSs3;
      } else if (c == kEscape) {
        keys.push_back({false, 27});  // the first ESC stood alone; the second starts anew
      } else if (std::optional<std::uint8_t> scan = AltScanCode(c)) {
        keys.push_back(Extended(*scan));
        Reset();
      } else {
        // No Alt code exists for this character, so ESC then '!' counts as two keys, Escape and
        // '!'.
        keys.push_back({false, 27});
        Reset();
        Feed(c, keys);
      }
      return;
    case State::kCsi:
      if (c == '[' && parameters_.empty()) {
        state_ = State::kLinuxFunction;
      } else if ((c >= 0x40 && c <= 0x7E) || (c == '$' && !parameters_.empty())) {
        FinishCsi(c, keys);  // rxvt ends its shifted keys with '$'
      } else if (c >= 0x20 && c <= 0x3F) {
        parameters_ += static_cast<char>(c);
        if (parameters_.size() > kLongestSequence) state_ = State::kDiscard;
      } else {
        Reset();  // torn: drop it, and take the character afresh
        Feed(c, keys);
      }
      return;
    case State::kDiscard:
      if (c >= 0x20 && c <= 0x3F) return;
      Reset();
      if (c < 0x20 || c > 0x7E) Feed(c, keys);  // a final byte ends the sequence, not a key
      return;
    case State::kSs3:
      // Digits here are a modifier placed before the final letter, as in ESC O 5 P for Ctrl+F1.
      if (c >= '0' && c <= '9') {
        parameters_ += static_cast<char>(c);
        if (parameters_.size() > kLongestSequence) state_ = State::kDiscard;
      } else if (c >= 0x40 && c <= 0x7E) {
        FinishSs3(c, keys);
      } else {
        Reset();
        Feed(c, keys);
      }
      return;
    case State::kLinuxFunction:
      // One character ends this state whatever it is: 'A' to 'E' give F1 to F5, and anything else
      // is swallowed with the sequence.
      Reset();
      if (c >= 'A' && c <= 'E') keys.push_back(KeyFor(FunctionKey(static_cast<int>(c - 'A') + 1)));
      return;
  }
}

void KeyDecoder::FinishCsi(char32_t final, std::vector<PcKey>& keys) {
  int numbers[2];
  // Must run before Reset, which clears the parameters it reads.
  bool plain = SplitParameters(parameters_, numbers);
  Reset();
  if (!plain) return;  // private sequences (mouse reports and the like) are not keys
  // The modifier is the second field: ESC [ 1 ; 5 A has 5, so Ctrl+Up. For '~' the first field
  // names the key; for letters it is ignored.
  int modifiers = ModifierBits(numbers[1]);
  switch (final) {
    case '~':
    case '^':
    case '$':
    case '@': {
      // rxvt marks Ctrl with '^', Shift with '$', both with '@'.
      if (final == '^') modifiers |= kControl;
      if (final == '$') modifiers |= kShift;
      if (final == '@') modifiers |= kControl | kShift;
      if (std::optional<Named> key = TildeKey(numbers[0])) keys.push_back(KeyFor(*key, modifiers));
      return;
    }
    case 'Z':
      keys.push_back(Extended(scan::kShiftTab));
      return;
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt: shifted arrows
      // The capital is always one of 'A' to 'D', for which LetterKey has a case, so the optional
      // holds a value.
      keys.push_back(KeyFor(*LetterKey(final - 'a' + 'A'), kShift));
      return;
    default:
      if (std::optional<Named> key = LetterKey(final)) keys.push_back(KeyFor(*key, modifiers));
      return;
  }
}

void KeyDecoder::FinishSs3(char32_t final, std::vector<PcKey>& keys) {
  int numbers[2];
  // Unlike in a CSI sequence, the modifier is the first field. Parameters that cannot be read cost
  // only the modifier, not the key.
  int modifiers = SplitParameters(parameters_, numbers) ? ModifierBits(numbers[0]) : 0;
  Reset();
  if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl+arrows
    keys.push_back(KeyFor(*LetterKey(final - 'a' + 'A'), kControl));
    return;
  }
  if (std::optional<Named> key = LetterKey(final)) {
    keys.push_back(KeyFor(*key, modifiers));
    return;
  }
  // The numeric keypad in application mode.
  if (final >= 'p' && final <= 'y') {
    // 'p' to 'y' stand for 0 to 9 in order, so 't' gives '4'.
    keys.push_back({false, static_cast<std::uint8_t>('0' + (final - 'p'))});
    return;
  }
  static constexpr std::pair<char, char> kKeypad[] = {{'M', '\r'}, {'X', '='}, {'j', '*'},
                                                      {'k', '+'},  {'l', ','}, {'m', '-'},
                                                      {'n', '.'},  {'o', '/'}};
  for (auto [letter, character] : kKeypad)
    if (final == static_cast<char32_t>(letter))
      keys.push_back({false, static_cast<std::uint8_t>(character)});
}

void KeyDecoder::Flush(std::vector<PcKey>& keys) {
  // Ends because each round removes a byte for good. The remainder is moved out first, since
  // FeedByte appends to bytes_ and would otherwise double it. In UTF-8, a character cut short
  // after 0xE2 0x82 gives one key for 0xE2; 0x82 is a C1 control and gives none.
  while (!bytes_.empty()) {
    FeedStray(keys);
    // What follows the stray may be a whole character now.
    std::string rest = std::exchange(bytes_, {});
    for (char byte : rest) FeedByte(static_cast<unsigned char>(byte), keys);
  }
  if (state_ == State::kEscape) keys.push_back({false, 27});
  // ESC [ and ESC O with nothing after them are taken as Alt+[ and Alt+O. With parameters
  // collected, or in the other sequence states, the torn sequence gives no key.
  if (state_ == State::kCsi && parameters_.empty()) keys.push_back(Extended(scan::kAltLeftBracket));
  if (state_ == State::kSs3 && parameters_.empty())
    keys.push_back(Extended(scan::kAltLetters['o' - 'a']));
  Reset();
}

std::optional<PcKey> KeyForCursesCode(int code) {
  // KEY_F(1) ... KEY_F(63): twelve keys each plain, with Shift, Ctrl, Ctrl+Shift, Alt and
  // Alt+Shift (of which xterm's description has three).
  if (code > KEY_F0 && code <= KEY_F(63)) {
    static constexpr int kGroups[] = {0, kShift, kControl, kControl | kShift, kAlt, kAlt | kShift};
    const int number = code - KEY_F0;
    // KEY_F(29) is 28 % 12 + 1 = F5 in group 28 / 12 = 2, so Ctrl+F5. The limit of 63 gives group
    // 5, the last entry of kGroups.
    return KeyFor(FunctionKey((number - 1) % 12 + 1), kGroups[(number - 1) / 12]);
  }
  static constexpr std::pair<int, std::pair<Named, int>> kCodes[] = {
      {KEY_UP, {Named::kUp, 0}},
      {KEY_DOWN, {Named::kDown, 0}},
      {KEY_LEFT, {Named::kLeft, 0}},
      {KEY_RIGHT, {Named::kRight, 0}},
      {KEY_HOME, {Named::kHome, 0}},
      {KEY_END, {Named::kEnd, 0}},
      {KEY_PPAGE, {Named::kPageUp, 0}},
      {KEY_NPAGE, {Named::kPageDown, 0}},
      {KEY_IC, {Named::kInsert, 0}},
      {KEY_DC, {Named::kDelete, 0}},
      {KEY_A1, {Named::kHome, 0}},
      {KEY_A3, {Named::kPageUp, 0}},
      {KEY_B2, {Named::kCenter, 0}},
      {KEY_C1, {Named::kEnd, 0}},
      {KEY_C3, {Named::kPageDown, 0}},
      {KEY_SR, {Named::kUp, kShift}},
      {KEY_SF, {Named::kDown, kShift}},
      {KEY_SLEFT, {Named::kLeft, kShift}},
      {KEY_SRIGHT, {Named::kRight, kShift}},
      {KEY_SHOME, {Named::kHome, kShift}},
      {KEY_SEND, {Named::kEnd, kShift}},
      {KEY_SPREVIOUS, {Named::kPageUp, kShift}},
      {KEY_SNEXT, {Named::kPageDown, kShift}},
      {KEY_SIC, {Named::kInsert, kShift}},
      {KEY_SDC, {Named::kDelete, kShift}},
  };
  for (const auto& [known, key] : kCodes)
    if (code == known) return KeyFor(key.first, key.second);
  switch (code) {
    case KEY_BACKSPACE:
      return PcKey{false, 8};
    case KEY_ENTER:
      return PcKey{false, '\r'};
    case KEY_BTAB:
      return Extended(scan::kShiftTab);
    default:
      return std::nullopt;
  }
}

std::optional<PcKey> KeyForCursesName(std::string_view name) {
  // The modified cursor keys of xterm's description: kUP5 is Ctrl+Up (5 = 1 + Ctrl).
  static constexpr std::pair<std::string_view, Named> kModified[] = {
      {"kUP", Named::kUp},      {"kDN", Named::kDown},      {"kLFT", Named::kLeft},
      {"kRIT", Named::kRight},  {"kHOM", Named::kHome},     {"kEND", Named::kEnd},
      {"kPRV", Named::kPageUp}, {"kNXT", Named::kPageDown}, {"kIC", Named::kInsert},
      {"kDC", Named::kDelete}};
  for (const auto& [prefix, key] : kModified) {
    // The exact length asks for one digit after the prefix, so plain "kUP" does not match, and it
    // also means back() is not called on an empty name.
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix) && name.back() >= '2' &&
        name.back() <= '8')
      return KeyFor(key, ModifierBits(name.back() - '0'));
  }
  return std::nullopt;
}

std::optional<PcKey> KeyForCursesKey(int code, std::string_view name,
                                     const std::vector<std::string>& sequences) {
  std::optional<PcKey> by_sequence;
  for (const std::string& sequence : sequences) {
    // Escape sequences only: a description's 8-bit controls are no characters to the decoder.
    std::vector<PcKey> keys;
    if (sequence.size() >= 2 && sequence.front() == static_cast<char>(kEscape))
      keys = DecodeBytes(sequence);
    // A single sequence that gives no key, several keys or a different key discards the answer
    // from all of them, and the code decides instead. Sequences not starting with ESC leave keys
    // empty and so count as giving none.
    if (keys.size() != 1 || (by_sequence && *by_sequence != keys.front())) {
      by_sequence.reset();
      break;
    }
    by_sequence = keys.front();
  }
  // With no sequences bound, by_sequence is empty and the lookup goes straight to the code.
  if (by_sequence) return by_sequence;
  if (std::optional<PcKey> key = KeyForCursesCode(code)) return key;
  return KeyForCursesName(name);
}

std::vector<PcKey> DecodeBytes(std::string_view input) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  keys.reserve(input.size() + 1);  // about a key a byte, and one at the pause
  for (char byte : input) decoder.FeedByte(static_cast<unsigned char>(byte), keys);
  // The end of the input counts as a pause, so a trailing ESC still comes out as the Escape key.
  decoder.Flush(keys);
  return keys;
}

std::vector<PcKey> DecodeKeys(std::u32string_view input) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  keys.reserve(input.size() + 1);
  // Characters go straight to Feed, so unlike DecodeBytes the result does not depend on the
  // locale's encoding.
  for (char32_t c : input) decoder.Feed(c, keys);
  decoder.Flush(keys);
  return keys;
}

}  // namespace platform::posix
