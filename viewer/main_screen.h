// The main statistics screen: six activity counters over four periods, from STATLOG.SL2; and
// F5, which starts a new period since the last global reset.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bbslib/records.h"

namespace viewer {

using StatLogRecord = std::array<std::uint8_t, bbslib::statlog_layout::kSize>;

void DrawMainScreen();

// Reads STATLOG.SL2's record afresh, sets the six counters since the last global reset to 0,
// stamps the reset date and minute, and writes the record back in place, holding the record
// locked against the nodes from the read to the write. Writes nothing when the file is not
// there.
void ResetStatistics();

// The record as last read from (or written to) STATLOG.SL2; none before the first drawing or
// reset of the run.
std::optional<StatLogRecord>& LastStatLogRecord();

}  // namespace viewer
