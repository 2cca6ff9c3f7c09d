/*
 * Reads the call log record into a static buffer, then turns each screen row into a ring entry and
 * that entry's user number into a user record. Each row goes both to the console and to the list
 * LastCallLogRows returns. The user files stay open around the whole loop, and each user read
 * reuses one buffer, so a row takes its name and line before the next read.
 */
#include "viewer/call_log_screen.h"

#include "bbslib/record_fields.h"
#include "bbslib/user_files.h"
#include "platform/console.h"
#include "platform/counted_string.h"
#include "platform/program.h"
#include "viewer/data_file_access.h"
#include "viewer/screen_frame.h"
#include "viewer/viewer_settings.h"

namespace viewer {

using platform::CountedString;

namespace {

namespace layout = bbslib::calllog_layout;

constexpr int kRows = 19;

struct CallLogState {
  CallLogRecordBytes record{};
  bbslib::UserRecordBuffer user_record{};
};

CallLogState& State() {
  static CallLogState state;
  return state;
}

}  // namespace

int CallLogEntryForRow(std::int16_t newest, int row) {
  int count = layout::kEntryCount;
  // In C++ the remainder of a negative number is negative, so the count is added before the second
  // %. With newest 3, row 3 gives entry 1, row 4 wraps to 75 and row 5 to 74.
  return ((newest - row) % count + count) % count + 1;
}

std::vector<CallLogRow>& LastCallLogRows() {
  static std::vector<CallLogRow> rows;
  return rows;
}

void DrawCallLogScreen() {
  const ViewerSettings& settings = Settings();
  std::vector<CallLogRow>& rows = LastCallLogRows();
  // Emptied before the first step that can fail, so rows of an earlier drawing never remain.
  rows.clear();
  DrawScreenFrame(FrameSubtitle(ScreenKind::CallLog), {3});
  if (!FileExists(settings.CallFile)) ReportMissingFile(settings.CallFile);
  CallLogState& state = State();
  ReadDataFile(settings.CallFile, layout::kSize, state.record.data(), 1);

  const std::uint8_t* record = state.record.data();
  platform::Console& console = platform::TheConsole();
  // Drawn whether or not USER.SL2 opened: the first row's read then reports the file.
  bbslib::OpenUserFiles();
  std::int16_t newest = bbslib::GetI16(record + layout::kNewestEntry);
  for (int row = 1; row <= kRows; ++row) {
    const std::uint8_t* entry = record + layout::EntryOffset(CallLogEntryForRow(newest, row));
    console.GotoXY(3, row + 3);
    const bbslib::PackedDate date = bbslib::PackedDate::Decode(entry + layout::kCallDate);
    const bbslib::PackedTime time = bbslib::PackedTime::Decode(entry + layout::kCallTime);
    console.Write(PadLeft(FormatDate(date), 8).view());
    console.Write(PadLeft(FormatTime(time), 10).view());
    bbslib::ReadUserRecord(state.user_record, bbslib::GetI32(entry + layout::kUserNumber));
    const std::uint8_t* user = state.user_record.data();
    CountedString name = entry[layout::kNameChoice] ? bbslib::UserAlternateName(user)
                                                    : bbslib::UserPrimaryName(user);
    console.Write("  ");
    WriteNameColumn(name);
    CountedString info = bbslib::UserInfoLine(user);
    console.Write(info.view());
    rows.push_back({date, time, name, info});
  }
  bbslib::CloseUserFiles();
}

}  // namespace viewer
