/*
 * Draws the background the screens share, through the one console, and turns raw values into short
 * texts. DrawScreenFrame sets the window and colours first, then calls DrawFrame and DrawRule,
 * which move the cursor but change neither. Colours are taken from Settings() at each drawing, so
 * a changed setting shows at the next one. The node screen asks FileExists before it reads, and
 * ReportMissingFile does not come back.
 */
#include "viewer/screen_frame.h"

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/program.h"
#include "platform/services.h"
#include "viewer/viewer_settings.h"

namespace viewer {

using bbslib::PackedDate;
using bbslib::PackedTime;
using platform::CountedString;

namespace {
// Code page 437 box characters.
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kDoubleHorizontal = '\xCD', kDoubleVertical = '\xBA', kRuleLeft = '\xC7',
               kRuleRight = '\xB6', kSingleHorizontal = '\xC4';

// A DOS search leaves out hidden, system and directory entries unless their bits are in the mask,
// so FileExists asks with all of them set.
constexpr std::uint8_t kEveryAttribute = platform::dos::kReadOnly | platform::dos::kHidden |
                                         platform::dos::kSystem | platform::dos::kVolumeLabel |
                                         platform::dos::kDirectory | platform::dos::kArchive;

// Counts of at most the screen's width; a frame or rule of no inside writes no edge.
std::string Repeat(char character, int from, int to) {
  // Both ends count: 2 to 79 gives 78 characters. A reversed range must not reach the cast, where
  // a negative count would become huge.
  return to >= from ? std::string(static_cast<std::size_t>(to - from + 1), character)
                    : std::string();
}
}  // namespace

void DrawScreenFrame(const CountedString& subtitle, std::initializer_list<int> rule_rows) {
  platform::Console& console = platform::TheConsole();
  const ViewerSettings& settings = Settings();
  // At the first drawing the window is still the whole screen, so row 25 turns black too.
  console.TextBackground(0);
  console.ClrScr();
  console.Window(1, 1, 80, 23);
  console.TextBackground(settings.Background);
  console.TextColor(settings.Lines);
  console.ClrScr();
  // Row 24 joins the window before the frame is drawn, so the corner at column 80 of row 23 is not
  // the window's last cell.
  console.Window(1, 1, 80, 24);
  DrawFrame(1, 1, 80, 23);
  for (int row : rule_rows) DrawRule(1, 80, static_cast<std::int16_t>(row));
  console.TextColor(settings.Text);
  console.GotoXY(25, 2);
  console.Write(kTitle);
  // Half the length comes off column 40: " Call Log " has 10 characters and starts at column 35.
  console.GotoXY(40 - static_cast<int>(subtitle.size()) / 2, 3);
  console.Write(subtitle.view());
}

CountedString FrameSubtitle(ScreenKind screen) {
  return CountedString(std::string(" ") + ScreenTitle(screen) + " ");
}

void ReportMissingFile(const CountedString& path) {
  platform::Console& console = platform::TheConsole();
  console.TextBackground(0);
  // The web reading knows this message by its opening words in row 1, so the clearing and the
  // wording up to the path must stay.
  console.ClrScr();
  console.Write("Error: File ");
  console.Write(path.view());
  console.WriteLn(" does not exists!");
  platform::EndProgram(0);
}

void DrawFrame(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
  platform::Console& console = platform::TheConsole();
  console.GotoXY(left, top);
  console.Write(kTopLeft + Repeat(kDoubleHorizontal, left + 1, right - 1) + kTopRight);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    console.GotoXY(left, row);
    console.Write(kDoubleVertical);
    console.GotoXY(right, row);
    console.Write(kDoubleVertical);
  }
  console.GotoXY(left, bottom);
  console.Write(kBottomLeft + Repeat(kDoubleHorizontal, left + 1, right - 1) + kBottomRight);
}

void DrawRule(std::int16_t left, std::int16_t right, std::int16_t row) {
  platform::Console& console = platform::TheConsole();
  console.GotoXY(left, row);
  console.Write(kRuleLeft + Repeat(kSingleHorizontal, left + 1, right - 1) + kRuleRight);
}

bool FileExists(const CountedString& path) {
  platform::FoundFile found;
  return platform::Files().FindFirst(path.view(), kEveryAttribute, found) == platform::dos::kOk;
}

CountedString UpperCase(const CountedString& text) {
  std::string upper = text.str();
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return CountedString(upper);
}

CountedString PadLeft(const CountedString& text, std::int16_t width) {
  // A negative width becomes 0 first, as the unsigned conversion would make it huge. "7" at width
  // 2 becomes " 7".
  std::size_t wanted = width < 0 ? 0 : std::min<std::size_t>(width, CountedString::kCapacity);
  if (text.size() >= wanted) return text;
  return CountedString(std::string(wanted - text.size(), ' ') + text.str());
}

CountedString FormatNumber(std::int32_t value) { return CountedString(std::to_string(value)); }

CountedString FormatDate(const PackedDate& date) {
  return CountedString(std::to_string(date.month) + "-" + std::to_string(date.day) + "-" +
                       std::to_string(date.year));
}

CountedString FormatTime(const PackedTime& time) {
  // Hours 0 and 12 both leave 0 and show as 12; 13 shows as 1. The am or pm goes by the full hour.
  int hour = time.hour % 12;
  // Tens, then units: two digits for a valid minute, and a bad byte still reads as its number
  // (255 gives 2 5 5) instead of a stray character.
  return CountedString(std::to_string(hour == 0 ? 12 : hour) + ":" +
                       std::to_string(time.minute / 10) + std::to_string(time.minute % 10) +
                       (time.hour < 12 ? " am" : " pm"));
}

void WriteNameColumn(const CountedString& name) {
  platform::Console& console = platform::TheConsole();
  console.Write(name.view());
  // A name of 22 characters gets 5 blanks; one of 27 or more gets a single blank, and what follows
  // moves right.
  console.Write(std::string(std::max<int>(1, kNameColumns - static_cast<int>(name.size())), ' '));
}

}  // namespace viewer
