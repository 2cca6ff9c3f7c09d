// The BBS's user file USER.SL2 and the alias file ALIAS.SL2 beside it.
#pragma once

#include <array>
#include <cstdint>

namespace bbslib {

using UserRecordBuffer = std::array<std::uint8_t, 256>;

void InitUserFiles();
bool OpenUserFiles();
void CloseUserFiles();
void ReadUserRecord(UserRecordBuffer& buffer, std::int32_t record_number);

}  // namespace bbslib
