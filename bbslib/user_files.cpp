/*
 * Holds the user file and the alias file beside it in one state for the whole program.
 * InitUserFiles has to come first: it readies both shared files and makes UserFilesExit the exit
 * handler, so that files left open are closed when the program ends. OpenUserFiles then opens the
 * pair, and ReadUserRecord fetches users through the record cache.
 */
#include "bbslib/user_files.h"

#include <algorithm>
#include <vector>

#include "bbslib/bbs_config.h"
#include "bbslib/board_files.h"
#include "bbslib/record_cache.h"
#include "bbslib/records.h"

namespace bbslib {

using platform::CountedString;

namespace {
UserFilesState state;
}  // namespace

UserFilesState& UserFiles() { return state; }

void InitUserFiles() {
  state.UserWorkArea.fill(0);
  state.UserWorkArea[user_layout::kWorkAreaMark] = user_layout::kWorkAreaMarkValue;
  state.AliasHeaderBlock.fill(0);
  InitShared(state.UserFile);
  InitShared(state.AliasFile);
  state.saved_exit_handler = platform::CurrentExitHandler();
  platform::SetExitHandler(UserFilesExit);
}

bool OpenUserFiles() {
  CountedString data_dir = BbsConfig().DataDir();
  state.UserFile.file.Assign(UserFilePath(data_dir).view());
  bool ok = OpenShared(state.UserFile);
  if (ok) {
    // The alias file is optional: ok is left alone here, and the header block is read only after a
    // good open.
    state.AliasFile.file.Assign(AliasFilePath(data_dir).view());
    if (OpenShared(state.AliasFile))
      ReadBlock(state.AliasFile.file, state.AliasHeaderBlock.data(), alias_layout::kHeaderBlock,
                alias_layout::kHeaderBlockSize);
  }
  return ok;
}

void CloseUserFiles() {
  CloseShared(state.UserFile);
  if (state.AliasFile.IsOpen) CloseShared(state.AliasFile);
}

void ReadUserRecord(UserRecordBuffer& buffer, std::int32_t record_number) {
  const std::size_t record_size = state.UserFile.RecordSize;
  if (record_size == buffer.size()) {
    ReadCachedRecord(state.UserFile, record_number, buffer.data());
    return;
  }
  // The header decides the transfer's length, the buffer's size is fixed: never write past
  // it, and never leave a former record's bytes behind a short one.
  std::vector<std::uint8_t> record(record_size);
  ReadCachedRecord(state.UserFile, record_number, record.data());
  buffer.fill(0);
  std::copy_n(record.begin(), std::min(record_size, buffer.size()), buffer.begin());
}

void UserFilesExit() {
  // The former handler goes back first, so an exit that comes while closing does not enter this
  // one again.
  platform::SetExitHandler(state.saved_exit_handler);
  if (state.UserFile.IsOpen) CloseUserFiles();
}

}  // namespace bbslib
