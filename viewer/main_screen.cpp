#include "viewer/main_screen.h"

#include <string>

#include "bbslib/record_fields.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "viewer/data_file_access.h"
#include "viewer/screen_frame.h"
#include "viewer/viewer_settings.h"

namespace viewer {

using bbslib::NowPacked;
using bbslib::PackedDate;
using bbslib::PackedTime;
using bbslib::TodayPacked;
using platform::CountedString;

namespace {

namespace layout = bbslib::statlog_layout;

// How often F5 starts over when a node that takes no locks keeps changing the record.
constexpr int kResetRounds = 8;

constexpr const char* kGroupLabels[layout::kShownGroups] = {
    "Total Calls ...........", "New Messages Posted ...", "New Mail for Sysop ....",
    "New Users .............", "Files Uploaded ........", "Files Downloaded ......",
};

std::string Stamp(const StatLogRecord& record, std::size_t date, std::size_t time) {
  return FormatDate(PackedDate::Decode(&record[date])).str() + ",  " +
         FormatTime(PackedTime::Decode(&record[time])).str();
}

// One block: its heading, then groups 1 to 3 down the left column, 4 to 6 down the right.
void DrawBlock(const StatLogRecord& record, int heading_row, const std::string& heading,
               std::size_t counter) {
  platform::Console& console = platform::TheConsole();
  console.GotoXY(4, heading_row);
  console.Write(heading);
  for (int group = 1; group <= static_cast<int>(layout::kShownGroups); ++group) {
    bool left = group <= 3;
    console.GotoXY(left ? 5 : 43, heading_row + 1 + (group - 1) % 3);
    console.Write(kGroupLabels[group - 1]);
    std::int32_t value = bbslib::StatCounter(record.data(), group, counter);
    console.Write(PadLeft(FormatNumber(value), 9).view());
  }
}

// The record as F5 leaves it: the six counters of the period since the last global reset at 0
// and the period's start stamped now; everything else as read.
StatLogRecord ResetOf(const StatLogRecord& record) {
  StatLogRecord reset = record;
  for (int group = 1; group <= static_cast<int>(layout::kShownGroups); ++group)
    bbslib::PutI32(&reset[layout::CounterOffset(group, layout::kSinceGlobalReset)], 0);
  TodayPacked().Encode(&reset[layout::kGlobalResetDate]);
  NowPacked().Encode(&reset[layout::kGlobalResetTime]);
  return reset;
}

}  // namespace

std::optional<StatLogRecord>& LastStatLogRecord() {
  static std::optional<StatLogRecord> record;
  return record;
}

void DrawMainScreen() {
  DrawScreenFrame(FrameSubtitle(ScreenKind::MainScreen), {3, 8, 13, 18});
  const CountedString& path = Settings().StatFile;
  if (!FileExists(path)) ReportMissingFile(path);

  StatLogRecord record;
  ReadDataFile(path, layout::kSize, record.data(), 1);
  LastStatLogRecord() = record;

  DrawBlock(record, 4, "Activity since Midnight:", layout::kToday);
  DrawBlock(record, 9,
            "Activity since Sysop's last session [ " +
                Stamp(record, layout::kSysopSessionDate, layout::kSysopSessionTime) + " ]:",
            layout::kSinceSysopSession);
  DrawBlock(record, 14,
            "Activity since last global reset [ " +
                Stamp(record, layout::kGlobalResetDate, layout::kGlobalResetTime) +
                " ]:  (F5 to Reset)",
            layout::kSinceGlobalReset);
  DrawBlock(record, 19,
            "Activity since SLBBS v4.0 installation [ " +
                Stamp(record, layout::kInstallDate, layout::kInstallTime) + " ]:",
            layout::kSinceInstall);
}

void ResetStatistics() {
  // The record is read again here rather than taken from the last drawing, so that counts the
  // nodes added since then are kept, and a reset before the main screen was ever shown resets
  // the real record. Without a file there is no record, and nothing is written.
  const CountedString& path = Settings().StatFile;
  if (!FileExists(path)) return;

  StatLogRecord record;
  OpenDataFile data(path, layout::kSize);
  platform::FileObject& file = data.file();
  // An account that may only read the file: the write that a reset needs is refused as it
  // would be later, but at once, before a lock or a read waits for any node.
  if (file.ForReadingOnly()) platform::CheckIo(platform::dos::kAccessDenied, "write", file.Path());
  // Held from the read to the write, as a node holds a record it changes: a count a node added
  // in between would be written over by the record read before it.
  bool locked = LockRecords(file, 0, 1);
  ReadRecords(file, 0, record.data(), 1);
  // A node that takes no locks (an emulator may ignore them) can still count meanwhile: the
  // record is read again just before the write, and the reset starts over from what the node
  // wrote, so that only the moment between that read and the write is open to it. A node that
  // writes faster than that is given a few rounds, then the reset goes through.
  for (int round = 0; round < kResetRounds; ++round) {
    StatLogRecord again;
    ReadRecords(file, 0, again.data(), 1);
    if (again == record) break;
    record = again;
  }
  const StatLogRecord reset = ResetOf(record);

  // Written in place in one write, then cut after the record: a node that reads the file
  // meanwhile finds a whole record, never an emptied or short file.
  WriteRecords(file, 0, reset.data(), 1);
  TruncateAfter(file, 1);
  if (locked) UnlockRecords(file, 0, 1);
  data.Close();
  LastStatLogRecord() = reset;
}

}  // namespace viewer
