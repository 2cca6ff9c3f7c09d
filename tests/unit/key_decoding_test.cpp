/*
 * Checks how terminal input becomes PC keys, each a code plus a flag telling extended scan codes
 * from plain characters. The tests enter at several levels: whole strings of code points, a
 * KeyDecoder fed one character at a time, curses key codes, names and bound strings, and raw bytes
 * in a UTF-8 locale. Most are tables of input and expected keys, and the string and byte tests
 * compare both sides as text made by Show. The byte tests need the UTF-8 locale set first, because
 * the bytes are read as characters of that locale.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/terminal_keys.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_locale.h"

// The key codes alone.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace {

using platform::posix::DecodeKeys;
using platform::posix::KeyDecoder;
using platform::posix::PcKey;

// A printable ASCII character keeps its own code, and others use their code page 437 position, so
// é is 0x82. The cast keeps codes up to 255.
PcKey Plain(int code) { return {false, static_cast<std::uint8_t>(code)}; }
// The flag matters as much as the number: Extended(59) is F1, while Plain(59) is a semicolon.
PcKey Extended(int scan) { return {true, static_cast<std::uint8_t>(scan)}; }

// Turns keys into text so that a failed comparison prints something readable. A plain 'a' followed
// by F1 gives "97 0,59 ", and no keys give an empty string.
std::string Show(const std::vector<PcKey>& keys) {
  std::string text;
  for (const PcKey& key : keys) text += (key.extended ? "0," : "") + std::to_string(key.code) + " ";
  return text;
}

// An empty key list is a real expectation: the input must be swallowed without yielding a key.
struct Case {
  std::u32string input;
  std::vector<PcKey> keys;
};

// Each case is decoded by its own DecodeKeys call on the complete input, so a sequence left
// unfinished at its end is settled there. The text shown on failure writes ESC by name and narrows
// other characters to one byte, so it is only a rough label for characters beyond ASCII.
void ExpectDecoded(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string shown;
    for (char32_t character : c.input)
      shown +=
          character == 0x1B ? std::string("ESC") : std::string(1, static_cast<char>(character));
    EXPECT_EQ(Show(DecodeKeys(c.input)), Show(c.keys)) << shown;
  }
}

// F1 to F10 run from 59 to 68, and F11 and F12 are apart at 133 and 134. With a modifier F1 starts
// a new run: Shift at 84, Ctrl at 94, Alt at 104. So "[15;5~" is Ctrl+F5, 94 + 4 = 98, and
// "[21;3~" is Alt+F10, 104 + 9 = 113.
TEST(KeyDecoding, FunctionKeysAsEachTerminalSendsThem) {
  ExpectDecoded({
      // xterm and tmux
      {U"\x1bOP", {Extended(59)}},
      {U"\x1bOQ", {Extended(60)}},
      {U"\x1bOR", {Extended(61)}},
      {U"\x1bOS", {Extended(62)}},
      {U"\x1b[15~", {Extended(63)}},
      {U"\x1b[17~", {Extended(64)}},
      {U"\x1b[21~", {Extended(68)}},
      {U"\x1b[23~", {Extended(133)}},
      {U"\x1b[24~", {Extended(134)}},
      // rxvt and PuTTY
      {U"\x1b[11~", {Extended(59)}},
      {U"\x1b[12~", {Extended(60)}},
      {U"\x1b[13~", {Extended(61)}},
      {U"\x1b[14~", {Extended(62)}},
      // the Linux console
      {U"\x1b[[A", {Extended(59)}},
      {U"\x1b[[C", {Extended(61)}},
      {U"\x1b[[E", {Extended(63)}},
      // with modifiers: xterm's parameter and rxvt's final character
      {U"\x1b[1;2P", {Extended(84)}},
      {U"\x1bO2P", {Extended(84)}},
      {U"\x1b[15;5~", {Extended(98)}},
      {U"\x1b[21;3~", {Extended(113)}},
      {U"\x1b[11^", {Extended(94)}},
      {U"\x1b[12$", {Extended(85)}},
  });
}

// Several spellings lead to one key, as with the four for Home (71). Ctrl and Alt give the arrows
// codes of their own, such as 115 for Ctrl+Left and 152 for Alt+Up, but Shift+Up stays plain Up
// (72). Shift+Tab, sent as "[Z", is 15.
TEST(KeyDecoding, CursorAndEditingKeys) {
  ExpectDecoded({
      {U"\x1b[A", {Extended(72)}},     {U"\x1bOA", {Extended(72)}},
      {U"\x1b[B", {Extended(80)}},     {U"\x1b[C", {Extended(77)}},
      {U"\x1bOD", {Extended(75)}},     {U"\x1b[H", {Extended(71)}},
      {U"\x1bOH", {Extended(71)}},     {U"\x1b[1~", {Extended(71)}},
      {U"\x1b[7~", {Extended(71)}},    {U"\x1b[F", {Extended(79)}},
      {U"\x1b[4~", {Extended(79)}},    {U"\x1b[8~", {Extended(79)}},
      {U"\x1b[5~", {Extended(73)}},    {U"\x1b[6~", {Extended(81)}},
      {U"\x1b[2~", {Extended(82)}},    {U"\x1b[3~", {Extended(83)}},
      {U"\x1b[1;5D", {Extended(115)}}, {U"\x1b[1;5C", {Extended(116)}},
      {U"\x1b[1;3A", {Extended(152)}}, {U"\x1b[1;2A", {Extended(72)}},
      {U"\x1bOd", {Extended(115)}},    {U"\x1b[Z", {Extended(15)}},
  });
}

// ESC followed by a letter or digit is one Alt key, and the letter's case makes no difference. The
// digit 0 comes after 9, so Alt+1 is 120 and Alt+0 is 129. ESC before a control character or
// another ESC is a key by itself. Some literals are split because a hex escape takes every hex
// digit after it: joined up, the "d" would become part of the escape's number.
TEST(KeyDecoding, AltKeysAndTheEscapeKey) {
  ExpectDecoded({
      {U"\x1b"
       U"d",
       {Extended(32)}},  // Alt+D, which ends the viewer like the space bar
      {U"\x1b"
       U"D",
       {Extended(32)}},
      {U"\x1bq", {Extended(16)}},
      {U"\x1bp", {Extended(25)}},
      {U"\x1b"
       U"a",
       {Extended(30)}},
      {U"\x1bm", {Extended(50)}},
      {U"\x1b"
       U"1",
       {Extended(120)}},
      {U"\x1b"
       U"0",
       {Extended(129)}},
      {U"\x1b", {Plain(27)}},
      {U"\x1b\x1b", {Plain(27), Plain(27)}},
      {U"\x1b\x1b[A", {Plain(27), Extended(72)}},
      {U"\x1b[", {Extended(26)}},  // Alt+[ when nothing follows
      {U"\x1bO", {Extended(24)}},  // Alt+O likewise
      {U"\x1b\x01", {Plain(27), Plain(1)}},
  });
}

// DEL arrives as 127 but counts as Backspace, 8. The NUL case is built with a count, since a
// string made from a plain literal would end at the NUL and hold nothing.
TEST(KeyDecoding, PlainCharactersAndTheKeypad) {
  ExpectDecoded({
      {U";", {Plain(59)}},  // not F1: a plain key is not extended
      {U"a", {Plain('a')}},
      {U" ", {Plain(32)}},
      {U"\r", {Plain(13)}},
      {U"\x7f", {Plain(8)}},
      {std::u32string(1, U'\0'), {Extended(3)}},
      {U"\x03", {Plain(3)}},
      {U"é", {Plain(0x82)}},
      {U"£", {Plain(0x9C)}},
      {U"€", {Plain('?')}},  // beyond code page 437, and still a key
      {U"\U0001F600", {Plain('?')}},
      {U"\x80", {}},  // a C1 control
      // The application keypad, whatever a terminal's description calls its keys.
      {U"\x1bOM", {Plain(13)}},
      {U"\x1bOp", {Plain('0')}},
      {U"\x1bOt", {Plain('4')}},  // vt100's "F5"
      {U"\x1bOy", {Plain('9')}},  // vt100's "F0"
      {U"\x1bOj", {Plain('*')}},
      {U"\x1bOk", {Plain('+')}},
      {U"\x1bOl", {Plain(',')}},
      {U"\x1bOm", {Plain('-')}},
      {U"\x1bOn", {Plain('.')}},
      {U"\x1bOo", {Plain('/')}},
      {U"\x1bOX", {Plain('=')}},
      {U"\x1bOE", {Extended(76)}},  // keypad 5 as xterm's description has it
  });
}

// An unknown sequence must vanish up to and including its final character, or its digits would
// turn up as typed keys. A new ESC inside an unfinished sequence drops the old one and starts
// afresh, so "[1" followed by F1 yields just F1. The long runs of digits check that a parameter
// too long or too large for an int does not upset this.
TEST(KeyDecoding, UnknownAndTornSequencesLeaveTheKeysAroundThem) {
  ExpectDecoded({
      {U"\x1b[99~a", {Plain('a')}},
      {U"\x1b[<0;10;5M", {}},  // a mouse report
      {U"\x1b[Ax", {Extended(72), Plain('x')}},
      {U"x\x1bOPy", {Plain('x'), Extended(59), Plain('y')}},
      {U"\x1b[1", {}},
      {U"\x1b[1\x1bOP", {Extended(59)}},
      {U"\x1b[" + std::u32string(40, U'1') + U"~b", {Plain('b')}},
      {U"\x1b[99999999999999~", {}},
  });
}

// The decoder keeps its state between calls to Feed, so a sequence split across two reads still
// gives one key. Here "[1" and "1~" join to "[11~", which is F1. Nothing may be reported early,
// and InSequence tells the caller that more is expected.
TEST(KeyDecoding, ASequenceMayArriveInPieces) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  for (char32_t c : std::u32string(U"\x1b[1")) decoder.Feed(c, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.InSequence());
  for (char32_t c : std::u32string(U"1~")) decoder.Feed(c, keys);
  EXPECT_FALSE(decoder.InSequence());
  EXPECT_EQ(Show(keys), Show({Extended(59)}));
}

// Curses numbers modified function keys onwards in groups of twelve: 13 is Shift+F1, 25 is
// Ctrl+F1, 49 is Alt+F1 and 61 is Alt+Shift+F1. Alt wins over Shift, so code 63 becomes Alt+F3,
// 104 + 2 = 106. Code 64 and codes that are no key press, such as a resize, give no value.
TEST(KeyDecoding, CursesKeysByCode) {
  struct CodeCase {
    int code;
    const char* shown;
    std::optional<PcKey> key;
  };
  // The first item names its type so that the list's element type can be deduced; the braces after
  // it then convert to it.
  for (CodeCase c : {CodeCase{KEY_F(1), "F1", Extended(59)},
                     {KEY_F(3), "F3", Extended(61)},
                     {KEY_F(5), "F5", Extended(63)},
                     {KEY_F(10), "F10", Extended(68)},
                     {KEY_F(11), "F11", Extended(133)},
                     {KEY_F(12), "F12", Extended(134)},
                     {KEY_F(13), "Shift+F1", Extended(84)},
                     {KEY_F(25), "Ctrl+F1", Extended(94)},
                     {KEY_F(49), "Alt+F1", Extended(104)},
                     {KEY_F(61), "Alt+Shift+F1", Extended(104)},
                     {KEY_F(63), "Alt+Shift+F3", Extended(106)},
                     {KEY_F(64), "F64", std::nullopt},
                     {KEY_F0, "F0", std::nullopt},
                     {KEY_UP, "KEY_UP", Extended(72)},
                     {KEY_DOWN, "KEY_DOWN", Extended(80)},
                     {KEY_LEFT, "KEY_LEFT", Extended(75)},
                     {KEY_RIGHT, "KEY_RIGHT", Extended(77)},
                     {KEY_HOME, "KEY_HOME", Extended(71)},
                     {KEY_END, "KEY_END", Extended(79)},
                     {KEY_PPAGE, "KEY_PPAGE", Extended(73)},
                     {KEY_NPAGE, "KEY_NPAGE", Extended(81)},
                     {KEY_IC, "KEY_IC", Extended(82)},
                     {KEY_DC, "KEY_DC", Extended(83)},
                     {KEY_B2, "KEY_B2", Extended(76)},
                     {KEY_SLEFT, "KEY_SLEFT", Extended(75)},
                     {KEY_BACKSPACE, "KEY_BACKSPACE", Plain(8)},
                     {KEY_ENTER, "KEY_ENTER", Plain(13)},
                     {KEY_BTAB, "KEY_BTAB", Extended(15)},
                     {KEY_MOUSE, "KEY_MOUSE", std::nullopt},
                     {KEY_RESIZE, "KEY_RESIZE", std::nullopt}}) {
    EXPECT_EQ(platform::posix::KeyForCursesCode(c.code), c.key) << c.shown;
  }
}

// Keys that curses knows by name alone: the codes of these it assigns as it reads the
// description.
TEST(KeyDecoding, CursesKeysByName) {
  // The digit ending a name is its modifier: 2 for Shift, 3 for Alt, 5 for Ctrl. Shift+Down falls
  // back to plain Down (80), and the unsupported 9 gives no value. Names that start with KEY_ give
  // none here either, even "KEY_F(1)", whose key is found from its code instead.
  struct NameCase {
    const char* name;
    std::optional<PcKey> key;
  };
  for (NameCase c : {NameCase{"kLFT5", Extended(115)},
                     {"kRIT5", Extended(116)},
                     {"kUP3", Extended(152)},
                     {"kHOM5", Extended(119)},
                     {"kDN2", Extended(80)},
                     {"kUP9", std::nullopt},
                     {"KEY_F(1)", std::nullopt},
                     {"KEY_F(x)", std::nullopt},
                     {"KEY_MOUSE", std::nullopt}}) {
    EXPECT_EQ(platform::posix::KeyForCursesName(c.name), c.key) << c.name;
  }
}

// A key curses decoded is what the string its description binds to the code is, when the
// decoder knows that string: the keypad's keys are then the keypad's on every terminal. The
// bindings are those of the terminals' own descriptions.
TEST(KeyDecoding, CursesKeysByTheStringsTheirCodesAreBoundTo) {
  // A key may have no bound string, one or several, hence the vector. The code and name are the
  // fallback when the strings settle nothing.
  struct BoundCase {
    const char* what;
    int code;
    const char* name;
    std::vector<std::string> sequences;
    std::optional<PcKey> key;
  };
  // Lying above KEY_MAX, this matches no KEY_ constant, so the answer has to come from the strings
  // or the name.
  const int kExtended = KEY_MAX + 20;  // a code curses gives a key it knows by name alone
  // The same code can mean different keys: KEY_F(5) bound to "Ot" is the keypad's 4, but bound to
  // "[15~" it is F5. Two strings count if they decode to the same key, as both spellings of F1 do.
  // If one says keypad 4 and the other F3, the code decides, giving 61.
  const BoundCase cases[] = {
      {"vt100 keypad 4 (its F5)", KEY_F(5), "KEY_F(5)", {"\x1bOt"}, Plain('4')},
      {"vt100 F5 (xterm's too)", KEY_F(5), "KEY_F(5)", {"\x1b[15~"}, Extended(63)},
      {"vt100 keypad 9 (its F0)", KEY_F0, "KEY_F(0)", {"\x1bOy"}, Plain('9')},
      {"vt100 keypad 8 (its F10)", KEY_F(10), "KEY_F(10)", {"\x1bOx"}, Plain('8')},
      {"vt100 keypad , (its F8)", KEY_F(8), "KEY_F(8)", {"\x1bOl"}, Plain(',')},
      {"vt100 keypad 0 (its C1)", KEY_C1, "KEY_C1", {"\x1bOp"}, Plain('0')},
      {"vt100 PF1", KEY_F(1), "KEY_F(1)", {"\x1bOP"}, Extended(59)},
      {"vt100 Backspace", KEY_BACKSPACE, "KEY_BACKSPACE", {"\x08"}, Plain(8)},
      {"a lone ESC", KEY_F(6), "KEY_F(6)", {"\x1b"}, Extended(64)},
      {"xterm keypad 7 (its A1)", KEY_A1, "KEY_A1", {"\x1bOw"}, Plain('7')},
      {"xterm keypad 4", kExtended, "kb1", {"\x1bOt"}, Plain('4')},
      {"xterm keypad 0", kExtended, "kpZRO", {"\x1bOp"}, Plain('0')},
      {"xterm keypad .", kExtended, "kpDOT", {"\x1bOn"}, Plain('.')},
      {"xterm keypad +", kExtended, "kpADD", {"\x1bOk"}, Plain('+')},
      {"xterm keypad -", kExtended, "kpSUB", {"\x1bOm"}, Plain('-')},
      {"xterm keypad *", kExtended, "kpMUL", {"\x1bOj"}, Plain('*')},
      {"xterm keypad /", kExtended, "kpDIV", {"\x1bOo"}, Plain('/')},
      {"xterm keypad 5", KEY_B2, "KEY_B2", {"\x1bOE"}, Extended(76)},
      {"xterm Enter on the keypad", KEY_ENTER, "KEY_ENTER", {"\x1bOM"}, Plain(13)},
      {"xterm Ctrl+Left", kExtended, "kLFT5", {"\x1b[1;5D"}, Extended(115)},
      {"xterm Alt+Shift+F1", KEY_F(61), "KEY_F(61)", {"\x1b[1;4P"}, Extended(104)},
      {"two strings for one key", KEY_F(1), "KEY_F(1)", {"\x1bOP", "\x1b[11~"}, Extended(59)},
      // Where the strings say nothing clear, the code or the name does.
      {"no string", KEY_F(2), "KEY_F(2)", {}, Extended(60)},
      {"no string, by name", kExtended, "kRIT5", {}, Extended(116)},
      {"strings that disagree", KEY_F(3), "KEY_F(3)", {"\x1bOt", "\x1bOR"}, Extended(61)},
      {"a string of two keys", KEY_F(4), "KEY_F(4)", {"ab"}, Extended(62)},
      {"an 8-bit control",
       KEY_UP,
       "KEY_UP",
       {"\x9b"
        "A"},
       Extended(72)},
      {"the mouse", KEY_MOUSE, "KEY_MOUSE", {"\x1b[<"}, std::nullopt},
  };
  for (const BoundCase& c : cases)
    EXPECT_EQ(platform::posix::KeyForCursesKey(c.code, c.name, c.sequences), c.key) << c.what;
}

// Bytes as the terminal sends them in a UTF-8 locale. A byte that is no character there is one
// key at most (read as the Latin-1 character of its value), and every key after it is there, in
// order.
TEST(KeyDecoding, AStrayByteLeavesTheKeysAfterIt) {
  // How bytes group into characters depends on the locale, so without UTF-8 the expectations below
  // would mean nothing and the test stops.
  testing_support::ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.set());
  struct ByteCase {
    const char* what;
    std::string bytes;
    std::vector<PcKey> keys;
  };
  const PcKey kF3 = Extended(61), kSpace = Plain(' '), kStrayFF = Plain(0x98);  // ÿ
  const PcKey kStrayE2 = Plain(0x83);                                           // â
  // Bytes 0x80 to 0x9F are control characters in Latin-1 and give no key, so a lone 0x82
  // disappears and 0xE2 0x82 yields only the key for 0xE2. A cut-short character must not swallow
  // the byte that interrupts it: the Space or the ESC of F3 still counts. A lone 0xE4 is read as
  // ä, not as Alt+D.
  const ByteCase cases[] = {
      {"F3, 0xFF, Space", "\x1bOR\xff ", {kF3, kStrayFF, kSpace}},
      {"0xFF, Space", "\xff ", {kStrayFF, kSpace}},
      {"a, 0xFF, Space", "a\xff ", {Plain('a'), kStrayFF, kSpace}},
      {"0xFF, F3", "\xff\x1bOR", {kStrayFF, kF3}},
      {"0xE2, Space, Space, Space", "\xe2   ", {kStrayE2, kSpace, kSpace, kSpace}},
      {"0xE2 0x82 cut short by Space", "\xe2\x82 ", {kStrayE2, kSpace}},
      {"0xE2 cut short by F3", "\xe2\x1bOR", {kStrayE2, kF3}},
      {"a lone continuation byte", "\x82 ", {kSpace}},
      {"0xE2 at a pause", "\xe2", {kStrayE2}},
      {"a whole character between keys", "a\xc3\xa9 ", {Plain('a'), Plain(0x82), kSpace}},
      {"box drawing", "\xe2\x95\x94", {Plain(0xC9)}},
      {"8-bit Meta+d", "\xe4", {Plain(0x84)}},  // ä
  };
  for (const ByteCase& c : cases)
    EXPECT_EQ(Show(platform::posix::DecodeBytes(c.bytes)), Show(c.keys)) << c.what;
}

// A NUL byte (Ctrl-@) is a character of no length to the C library (which sees it behind a
// character cut short), and the decoder still moves past it. Decoded in a child first: a
// decoder stuck on it never comes back.
TEST(KeyDecoding, ANulByteIsCtrlAtAndTheKeysAfterItFollow) {
  testing_support::ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.set());
  struct ByteCase {
    const char* what;
    std::string bytes;
    std::vector<PcKey> keys;
  };
  const PcKey kControlAt = Extended(3), kSpace = Plain(' ');
  // The lengths are given because a string built from a bare literal stops at its first NUL. They
  // count bytes after escapes: "a\0\x1bOR" is a, NUL, ESC, O and R, so 5. In the last case the NUL
  // ends the unfinished sequence, which gives no key, and then counts as Ctrl-@ itself.
  const ByteCase cases[] = {
      {"Ctrl-@, Space", std::string("\0 ", 2), {kControlAt, kSpace}},
      {"Ctrl-@ twice", std::string("\0\0", 2), {kControlAt, kControlAt}},
      {"a, Ctrl-@, F3", std::string("a\0\x1bOR", 5), {Plain('a'), kControlAt, Extended(61)}},
      {"0xE2 cut short by Ctrl-@", std::string("\xe2\0", 2), {Plain(0x83), kControlAt}},
      {"0xC3 cut short by Ctrl-@, Space",
       std::string("\xc3\0 ", 3),
       {Plain('?'), kControlAt, kSpace}},  // Ã, which code page 437 lacks
      {"Ctrl-@ inside a sequence", std::string("\x1b[\0 ", 4), {kControlAt, kSpace}},
  };
  for (const ByteCase& c : cases) {
    // The child only has to return; its exit code 0 says that decoding ended. Its keys stay in its
    // own process, so the input is decoded again below for the comparison.
    pid_t child = testing_support::StartInChild([&] {
      platform::posix::DecodeBytes(c.bytes);
      return 0;
    });
    // This has to be an ASSERT: after a child that did not finish within 2000 ms, going on would
    // make the same call here and hang the whole test run.
    ASSERT_EQ(testing_support::WaitWithTimeout(child, 2000), 0) << c.what << ": no way past it";
    EXPECT_EQ(Show(platform::posix::DecodeBytes(c.bytes)), Show(c.keys)) << c.what;
  }
}

}  // namespace
