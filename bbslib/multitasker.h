// Detecting the host multitasker and waiting politely: waits give the processor away.
#pragma once

#include <cstdint>

namespace bbslib {

void DetectMultitasker();
void ReleaseTimeSlice();
void PauseTicks(std::int16_t ticks);

}  // namespace bbslib
