// What the three screens share: the cleared and framed screen with its title, the exit taken
// when a screen's data file is missing, the file existence test, and the formatters that turn
// counters, dates and times into the texts the screens show.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "bbslib/packed_clock.h"
#include "bbslib/records.h"
#include "platform/counted_string.h"
#include "viewer/viewer_settings.h"

namespace viewer {

inline constexpr const char* kTitle = "Orvane v1.0 from Kelvo Software";

// Each screen's title, by ScreenKind: under the frame's title, in the key line, on the web.
inline constexpr const char* kScreenTitles[] = {"Main Screen", "Call Log", "Node Status"};
constexpr const char* ScreenTitle(ScreenKind screen) {
  return kScreenTitles[static_cast<int>(screen)];
}
// The subtitle the frame centres under the title: the screen's title between blanks.
platform::CountedString FrameSubtitle(ScreenKind screen);

// Clears the screen, draws the double-line frame over rows 1 to 23 with a rule at each of
// `rule_rows`, the title and the centred subtitle. Leaves the window at rows 1 to 24 and the
// colours at Text on Background.
void DrawScreenFrame(const platform::CountedString& subtitle, std::initializer_list<int> rule_rows);

// The screen's data file is not there: clears the screen, says so, ends with exit code 0.
[[noreturn]] void ReportMissingFile(const platform::CountedString& path);

void DrawFrame(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);
void DrawRule(std::int16_t left, std::int16_t right, std::int16_t row);

// True for anything of that name, hidden and system files and directories included.
bool FileExists(const platform::CountedString& path);

// Only a to z change; every other byte, codes 128 to 255 included, stays as it is.
platform::CountedString UpperCase(const platform::CountedString& text);
// Blanks in front up to `width` (at most 255); a longer text is returned whole.
platform::CountedString PadLeft(const platform::CountedString& text, std::int16_t width);
platform::CountedString FormatNumber(std::int32_t value);
// Month-day-year, no leading zeros: 3-7-95.
platform::CountedString FormatDate(const bbslib::PackedDate& date);
// Twelve-hour clock with am/pm: 12:05 am, 1:07 pm.
platform::CountedString FormatTime(const bbslib::PackedTime& time);

// The name column of the call log and the node screen, at the cursor: the name, then blanks up
// to the column's 27 characters, at least one; what follows starts behind them.
inline constexpr int kNameColumns = 27;
void WriteNameColumn(const platform::CountedString& name);

}  // namespace viewer
