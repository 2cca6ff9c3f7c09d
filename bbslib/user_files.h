// The BBS's user file USER.SL2 and the alias file ALIAS.SL2 beside it, both in DataDir.
#pragma once

#include <array>
#include <cstdint>

#include "bbslib/records.h"
#include "bbslib/shared_file.h"
#include "platform/program.h"

namespace bbslib {

using UserRecordBuffer = std::array<std::uint8_t, user_layout::kSize>;

struct UserFilesState {
  SharedFile UserFile;
  SharedFile AliasFile;
  std::array<std::uint8_t, alias_layout::kHeaderBlockSize> AliasHeaderBlock{};
  UserRecordBuffer UserWorkArea{};
  platform::ExitHandler saved_exit_handler = nullptr;
};

UserFilesState& UserFiles();

void InitUserFiles();
// True when USER.SL2 is open; ALIAS.SL2 is opened beside it when it can be.
bool OpenUserFiles();
void CloseUserFiles();
// Record n (1 is the first). The buffer always receives exactly a user record's bytes: a record
// longer than that is cut, a shorter one is followed by zeros.
void ReadUserRecord(UserRecordBuffer& buffer, std::int32_t record_number);
void UserFilesExit();

}  // namespace bbslib
