// Record files shared with the running BBS nodes: retries, locks, error reports.
#pragma once

#include <cstdint>

namespace bbslib {

void InitFileLayer();
std::uint16_t& LastIoError();

}  // namespace bbslib
