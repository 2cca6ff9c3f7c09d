// The call log screen: the 19 most recent calls from the ring of 75 in LOG.SL2, newest first,
// with each caller's name and information line from USER.SL2.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bbslib/records.h"
#include "platform/counted_string.h"

namespace viewer {

using CallLogRecordBytes = std::array<std::uint8_t, bbslib::calllog_layout::kSize>;

// The entry (1 to 75) shown on row `row` (1 to 19) for a ring whose newest entry is `newest`.
int CallLogEntryForRow(std::int16_t newest, int row);

void DrawCallLogScreen();

// A row of the call log as the last drawing showed it, the caller's name and line whole (for
// those who read the board through the screens, as the web server does).
struct CallLogRow {
  bbslib::PackedDate date;
  bbslib::PackedTime time;
  platform::CountedString name, info;
};
// The rows of the last drawing; a drawing that fails leaves those it got to.
std::vector<CallLogRow>& LastCallLogRows();

}  // namespace viewer
