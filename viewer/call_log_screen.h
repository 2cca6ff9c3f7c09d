// The call log screen: the 19 most recent calls from the ring of 75 in LOG.SL2, newest first,
// with each caller's name and information line from USER.SL2.
#pragma once

#include <array>
#include <cstdint>

#include "bbslib/records.h"

namespace viewer {

using CallLogRecordBytes = std::array<std::uint8_t, bbslib::calllog_layout::kSize>;

// The entry (1 to 75) shown on row `row` (1 to 19) for a ring whose newest entry is `newest`.
int CallLogEntryForRow(std::int16_t newest, int row);

void DrawCallLogScreen();

}  // namespace viewer
