#include "web/board_reading.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "bbslib/bbs_config.h"
#include "bbslib/board_files.h"
#include "bbslib/record_fields.h"
#include "bbslib/records.h"
#include "bbslib/user_files.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/services.h"
#include "viewer/call_log_screen.h"
#include "viewer/data_file_access.h"
#include "viewer/main_loop.h"
#include "viewer/main_screen.h"
#include "viewer/node_screen.h"
#include "viewer/screen_frame.h"
#include "viewer/settings_file.h"
#include "viewer/startup.h"
#include "viewer/viewer_settings.h"

namespace web {

namespace {

constexpr int kShownCalls = 19;
constexpr int kShownNodes = 19;

// Keeps the lines the console writes while it is in line mode: the messages before the first
// drawing, and those written after the reading was taken out of full-screen mode at a fault.
class LineRecorder : public platform::ConsolePresenter {
 public:
  void WriteText(std::string_view cp437, std::uint8_t) override { current_ += cp437; }
  void WriteLineEnd() override {
    lines_.push_back(current_);
    current_.clear();
  }
  void BeginFullScreen() override {}
  void Present(const platform::Console&) override {}
  void Finish(const platform::Console&) override {
    if (!current_.empty()) WriteLineEnd();
  }
  std::vector<std::string>& lines() { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::string current_;
};

// The viewer's own start-up, the board files opened for reading only: the mode is set after
// the library's start-up, which puts the run-time's shared read/write mode, and before the
// configuration is opened.
void StartReading() {
  viewer::StartModules();
  platform::FileMode() = kReadOnlyDenyNone;
  viewer::ReadSettingsAndConfiguration();
}

std::string Text(const platform::CountedString& text) { return text.str(); }

BoardDate DateAt(const std::uint8_t* bytes) {
  bbslib::PackedDate date = bbslib::PackedDate::Decode(bytes);
  return {date.year, date.month, date.day};
}
BoardTime TimeAt(const std::uint8_t* bytes) {
  bbslib::PackedTime time = bbslib::PackedTime::Decode(bytes);
  return {time.hour, time.minute};
}

void DecodePeriods(BoardReading& reading) {
  namespace layout = bbslib::statlog_layout;
  const std::optional<viewer::StatLogRecord>& record = viewer::LastStatLogRecord();
  if (!record) return;
  const std::uint8_t* bytes = record->data();
  constexpr std::size_t kCounter[kPeriodCount] = {layout::kToday, layout::kSinceSysopSession,
                                                  layout::kSinceGlobalReset, layout::kSinceInstall};
  constexpr std::size_t kDate[kPeriodCount] = {0, layout::kSysopSessionDate,
                                               layout::kGlobalResetDate, layout::kInstallDate};
  constexpr std::size_t kTime[kPeriodCount] = {0, layout::kSysopSessionTime,
                                               layout::kGlobalResetTime, layout::kInstallTime};
  for (int period = 0; period < kPeriodCount; ++period) {
    Period& out = reading.periods[period];
    if (period > 0) {
      out.since_date = DateAt(bytes + kDate[period]);
      out.since_time = TimeAt(bytes + kTime[period]);
    }
    for (int group = 1; group <= kCounterCount; ++group)
      out.counters[group - 1] = bbslib::StatCounter(bytes, group, kCounter[period]);
  }
}

// The call log's records as the screen reads them, with the names and information lines
// whole.
void DecodeCalls(BoardReading& reading) {
  namespace layout = bbslib::calllog_layout;
  const viewer::ViewerSettings& settings = viewer::Settings();
  viewer::CallLogRecordBytes record{};
  viewer::ReadDataFile(settings.CallFile, layout::kSize, record.data(), 1);
  bbslib::OpenUserFiles();
  bbslib::UserRecordBuffer user{};
  std::int16_t newest = bbslib::GetI16(record.data() + layout::kNewestEntry);
  for (int row = 1; row <= kShownCalls; ++row) {
    const std::uint8_t* entry =
        record.data() + layout::EntryOffset(viewer::CallLogEntryForRow(newest, row));
    bbslib::ReadUserRecord(user, bbslib::GetI32(entry + layout::kUserNumber));
    Call call;
    call.date = DateAt(entry + layout::kCallDate);
    call.time = TimeAt(entry + layout::kCallTime);
    call.name = Text(entry[layout::kNameChoice] ? bbslib::UserAlternateName(user.data())
                                                : bbslib::UserPrimaryName(user.data()));
    call.info = Text(bbslib::UserInfoLine(user.data()));
    reading.calls.push_back(std::move(call));
  }
  bbslib::CloseUserFiles();
}

void DecodeNodes(BoardReading& reading) {
  namespace layout = bbslib::node_layout;
  const platform::CountedString& path = viewer::Settings().NodeFile;
  int last = std::min<int>(kShownNodes, bbslib::BbsConfig().NodeCount());
  std::vector<std::array<std::uint8_t, layout::kSize>> records(std::max(last, 0) + 1);
  viewer::ReadDataFile(path, layout::kSize, records[0].data(), std::max(last, 0) + 1);
  for (int n = 1; n <= last; ++n) {
    Node node;
    node.number = n;
    node.status_code = bbslib::NodeStatusCode(records[n].data());
    platform::CountedString name = bbslib::NodeUserName(records[n].data());
    if (!name.empty()) {
      node.user = name.str();
      node.status = viewer::NodeStatusText(node.status_code);
    }
    reading.nodes.push_back(std::move(node));
  }
}

// The board's files as the screens name them: the configuration where it was found, the three
// data files, the user files.
void NoteFiles(BoardReading& reading) {
  const viewer::ViewerSettings& settings = viewer::Settings();
  reading.refresh = settings.Refresh;
  platform::CountedString home = bbslib::BbsHomePath();
  platform::CountedString data = bbslib::BbsConfig().DataDir();
  for (const platform::CountedString& file :
       {bbslib::ConfigPath(home), settings.StatFile, settings.NodeFile, settings.CallFile,
        bbslib::UserFilePath(data), bbslib::AliasFilePath(data)})
    reading.files.push_back(file.str());
}

void DrawScreen(ScreenId screen, BoardReading& reading) {
  constexpr viewer::ScreenKind kKinds[kScreenCount] = {
      viewer::ScreenKind::MainScreen, viewer::ScreenKind::CallLog, viewer::ScreenKind::NodeStatus};
  viewer::Loop().CurrentScreen = kKinds[static_cast<int>(screen)];
  viewer::DrawCurrentScreen(viewer::ProgramScreens());
  reading.screens[static_cast<int>(screen)] = CellsOf(platform::TheConsole());
}

bool IsTrailingBlank(std::uint8_t code) {
  // Blanks, and the frame's right edge that a line written inside the frame stops short of.
  return code == ' ' || code == 0x00 || code == 0xFF || code == 0xBA;
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && IsTrailingBlank(static_cast<std::uint8_t>(text.back()))) text.pop_back();
  return text;
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::vector<std::string> FaultLinesOnScreen(const platform::Console& console) {
  // A fault's line ends with a line end: the cursor stands at the start of the next row.
  if (!console.FullScreen() || console.CursorColumn() != 1 || console.CursorRow() < 2) return {};
  const int last = console.CursorRow() - 1;
  // The missing-file message: the screen was cleared for it, and a long path wraps it over
  // more than one row.
  constexpr std::string_view kMissingFile = "Error: File ";
  if (console.RowText(1).starts_with(kMissingFile)) {
    std::string text;
    for (int row = 1; row < last; ++row) text += console.RowText(row);
    return {TrimEnd(text + console.RowText(last))};
  }
  // A file error ("READ Error 100 on file USER.SL2") written where the drawing stood.
  std::string row = console.RowText(last);
  std::size_t error = row.find(" Error ");
  if (error == std::string::npos) return {};
  std::size_t start = error;
  while (start > 0 && IsUpper(row[start - 1])) --start;
  if (start == error) return {};
  return {TrimEnd(row.substr(start))};
}

BoardReading ReadBoard() {
  BoardReading reading;
  LineRecorder recorder;
  platform::Console& console = platform::TheConsole();
  console.Reset();
  console.SetPresenter(&recorder);
  std::vector<std::string> on_screen;
  bool done = false;
  int code = platform::RunProgram([&] {
    try {
      // The configuration's places before it is found, so that a board that comes into being
      // is seen at once.
      const std::string config(bbslib::board_file::kConfig);
      reading.files = {viewer::kSettingsFileName, config};
      if (std::string home = platform::GetEnvironment("SLBBS"); !home.empty())
        reading.files.push_back(home + (home.back() == '\\' || home.back() == '/' ? "" : "\\") +
                                config);
      StartReading();
      NoteFiles(reading);
      DrawScreen(ScreenId::Main, reading);
      DrawScreen(ScreenId::Call, reading);
      DrawScreen(ScreenId::Node, reading);
      DecodePeriods(reading);
      DecodeCalls(reading);
      DecodeNodes(reading);
      done = true;
    } catch (const platform::ProgramExit&) {
      // What the fault wrote on the screen is taken now; the console then goes back to line
      // mode, so that the exit chain's lines and the run-time failure's line are kept whole.
      on_screen = FaultLinesOnScreen(console);
      console.Reset();
      throw;
    }
  });
  console.SetPresenter(nullptr);
  if (done && code == 0) return reading;
  BoardReading failed;
  failed.files = std::move(reading.files);
  failed.refresh = reading.refresh;
  Fault fault;
  fault.code = code;
  fault.lines = std::move(on_screen);
  for (std::string& line : recorder.lines())
    if (!line.empty()) fault.lines.push_back(std::move(line));
  failed.fault = std::move(fault);
  return failed;
}

}  // namespace web
