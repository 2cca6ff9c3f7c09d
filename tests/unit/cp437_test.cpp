#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>
#include <string>

#include "tests/support/scoped_locale.h"

namespace {

using platform::Cp437ToUnicode;

TEST(Cp437, GlyphsOfControlCodesAndTheHighHalf) {
  struct Case {
    int code;
    char32_t glyph;
  };
  for (Case c :
       {Case{0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'},     {0x03, U'♥'}, {0x07, U'•'}, {0x0A, U'◙'},
        {0x0D, U'♪'},     {0x10, U'►'}, {0x13, U'‼'},     {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '},
        {0x41, U'A'},     {0x7E, U'~'}, {0x7F, U'⌂'},     {0x80, U'Ç'}, {0x9E, U'₧'}, {0xA8, U'¿'},
        {0xB0, U'░'},     {0xB3, U'│'}, {0xB6, U'╢'},     {0xBA, U'║'}, {0xBB, U'╗'}, {0xBC, U'╝'},
        {0xC4, U'─'},     {0xC7, U'╟'}, {0xC8, U'╚'},     {0xC9, U'╔'}, {0xCD, U'═'}, {0xDB, U'█'},
        {0xDF, U'▀'},     {0xE0, U'α'}, {0xE1, U'ß'},     {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'},
        {0xFD, U'²'},     {0xFE, U'■'}, {0xFF, U'\u00A0'}}) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(c.code)), c.glyph) << "code " << c.code;
  }
}

TEST(Cp437, NoByteBecomesAControlCodeAndEachGlyphIsOneCellWide) {
  std::set<char32_t> glyphs;
  // wcwidth answers by the current locale, and outside a UTF-8 one it may give -1 for glyphs
  // beyond ASCII, so the locale must be in force before the loop.
  testing_support::ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.set());
  for (int code = 0; code < 256; ++code) {
    char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "code " << code;
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1) << "code " << code;
    glyphs.insert(glyph);
  }
  EXPECT_EQ(glyphs.size(), 255u);  // 0x00 and 0x20 share the blank
}

TEST(Cp437, CharactersFindTheirByteAgain) {
  // Starts at 1 because 0x00 shows as a blank, and a blank goes back to 0x20, so byte 0 cannot
  // make the round trip.
  for (int code = 1; code < 256; ++code) {
    auto byte = static_cast<std::uint8_t>(code);
    EXPECT_EQ(platform::UnicodeToCp437(Cp437ToUnicode(byte)), byte) << "code " << code;
  }
  EXPECT_EQ(platform::UnicodeToCp437(U' '), 0x20);
  EXPECT_EQ(platform::UnicodeToCp437(U'€'), std::nullopt);
  EXPECT_EQ(platform::UnicodeToCp437(U'\u00C0'), std::nullopt);  // À is not in the code page
}

TEST(Cp437, AsciiStandIns) {
  struct Case {
    int code;
    char stand_in;
  };
  for (Case c : {Case{0x00, ' '}, {0x01, 'o'}, {0x1B, '<'}, {0x1A, '>'}, {'A', 'A'},  {0x7F, '^'},
                 {0x80, 'C'},     {0x82, 'e'}, {0x9A, 'U'}, {0xA4, 'n'}, {0xB0, '#'}, {0xB3, '|'},
                 {0xBA, '|'},     {0xC4, '-'}, {0xCD, '='}, {0xC9, '+'}, {0xBC, '+'}, {0xDB, '#'},
                 {0xE1, 'B'},     {0xF1, '+'}, {0xFD, '2'}, {0xFF, ' '}}) {
    EXPECT_EQ(platform::Cp437AsciiStandIn(static_cast<std::uint8_t>(c.code)), c.stand_in)
        << "code " << c.code;
  }
  for (int code = 0; code < 256; ++code) {
    char stand_in = platform::Cp437AsciiStandIn(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(stand_in >= 0x20 && stand_in < 0x7F) << "code " << code;
  }
}

TEST(Cp437, BoxCharactersHaveLineDrawingEquivalents) {
  struct Case {
    int code;
    std::optional<char> line;
  };
  // The letters are those of the VT100 line-drawing set. It has single lines only, so double and
  // single forms share a letter: 0xC9 and 0xDA both give 'l'. No value means the byte has no
  // equivalent there.
  for (Case c :
       {Case{0xC9, 'l'},     {0xDA, 'l'}, {0xBB, 'k'}, {0xC8, 'm'},         {0xBC, 'j'},
        {0xD9, 'j'},         {0xCD, 'q'}, {0xC4, 'q'}, {0xBA, 'x'},         {0xB3, 'x'},
        {0xC7, 't'},         {0xB6, 'u'}, {0xCA, 'v'}, {0xCB, 'w'},         {0xCE, 'n'},
        {0xB0, 'a'},         {0xB2, 'a'}, {0xDB, '0'}, {'A', std::nullopt}, {0x01, std::nullopt},
        {0xDC, std::nullopt}}) {
    EXPECT_EQ(platform::Cp437LineDrawing(static_cast<std::uint8_t>(c.code)), c.line)
        << "code " << c.code;
  }
  for (int code = 0xB3; code <= 0xDA; ++code)
    EXPECT_TRUE(platform::Cp437LineDrawing(static_cast<std::uint8_t>(code))) << "code " << code;
}

TEST(Cp437, Utf8OfText) {
  // The explicit length of 8 keeps the 0x00 in the text; without it the view would end there and
  // lose the last two bytes.
  EXPECT_EQ(platform::Cp437ToUtf8(std::string_view("A\x01\xC9\xCD\x1B\x82\x00\xFF", 8)),
            "A☺╔═←é \u00A0");
  EXPECT_EQ(platform::Cp437ToUtf8(""), "");
}

}  // namespace
