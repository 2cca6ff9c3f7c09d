// The optional settings file "orvane.ini": sections of key lines, looked up one (section, key)
// at a time, and the settings of the viewer that it may change.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

namespace viewer {

inline constexpr const char* kSettingsFileName = "orvane.ini";

// Scans `file` from its start for the first key line `key` in the first section `section`
// (both in any letter case). On true, `value` holds the line's text after its first "=",
// upper-cased, blanks kept; on false it is untouched. A missing file gives false; a file that
// exists but cannot be opened or read ends the program with the run-time I/O failure.
bool ReadIniValue(const platform::CountedString& file, const platform::CountedString& section,
                  const platform::CountedString& key, platform::CountedString& value);

// A number value: leading blanks, an optional sign, then decimal digits or "$" and hex digits,
// nothing after them. Anything else, or a value beyond 32 signed bits, gives 0.
std::int32_t ConvertNumber(const platform::CountedString& text);

// Colors/Background, Colors/Lines, Colors/Text and General/Refresh, in that order, into
// Settings(). A key that is not found leaves its field as it is. A number beyond its field is
// taken as the nearest value the field holds.
void ReadDisplaySettings(const platform::CountedString& file);
// Files/StatFile, Files/NodeFile and Files/CallFile, in that order: a value found replaces the
// whole path.
void ReadPathSettings(const platform::CountedString& file);

}  // namespace viewer
