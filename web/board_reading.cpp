#include "web/board_reading.h"

#include <array>
#include <optional>
#include <string_view>

#include "bbslib/bbs_config.h"
#include "bbslib/board_files.h"
#include "bbslib/library_start.h"
#include "bbslib/record_fields.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/services.h"
#include "viewer/call_log_screen.h"
#include "viewer/main_loop.h"
#include "viewer/main_screen.h"
#include "viewer/node_screen.h"
#include "viewer/screen_frame.h"
#include "viewer/settings_file.h"
#include "viewer/startup.h"
#include "viewer/viewer_settings.h"

namespace web {

namespace {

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

// The viewer's own start-up, every board file opened for reading only: the library's read
// access mode holds through its start-up steps, so it is set before them.
void StartReading() {
  bbslib::UseReadAccessOnly();
  viewer::StartModules();
  viewer::ReadSettingsAndConfiguration();
}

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

// The call log's rows and the nodes as the screens drew them, from the same bytes.
void DecodeCalls(BoardReading& reading) {
  for (const viewer::CallLogRow& row : viewer::LastCallLogRows())
    reading.calls.push_back({{row.date.year, row.date.month, row.date.day},
                             {row.time.hour, row.time.minute},
                             row.name.str(),
                             row.info.str()});
}

void DecodeNodes(BoardReading& reading) {
  for (const viewer::NodeRow& row : viewer::LastNodeRows()) {
    Node node;
    node.number = row.number;
    node.status_code = row.status;
    if (!row.user.empty()) {
      node.user = row.user.str();
      node.status = viewer::NodeStatusText(row.status);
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
  switch (screen) {
    case ScreenId::Main:
      DecodePeriods(reading);
      break;
    case ScreenId::Call:
      DecodeCalls(reading);
      break;
    case ScreenId::Node:
      DecodeNodes(reading);
      break;
  }
}

// A screen that failed after all shows nothing, and its records are none.
void Forget(ScreenId screen, BoardReading& reading) {
  reading.screens[static_cast<int>(screen)] = {};
  switch (screen) {
    case ScreenId::Main:
      reading.periods = {};
      break;
    case ScreenId::Call:
      reading.calls.clear();
      break;
    case ScreenId::Node:
      reading.nodes.clear();
      break;
  }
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

// Where "READ Error 100 on file ..." starts in a row: the kind's word before " Error ".
std::optional<std::size_t> FileErrorStart(const std::string& row) {
  std::size_t error = row.find(" Error ");
  if (error == std::string::npos) return std::nullopt;
  std::size_t start = error;
  while (start > 0 && IsUpper(row[start - 1])) --start;
  if (start == error) return std::nullopt;
  return start;
}

// One run of the program: the start-up, then the screens from `first` on until one of them
// ends the run. What it took goes into `reading`; the screen it ended in, if any, is returned
// with its fault.
struct ScreenRun {
  int next = kScreenCount;  // the first screen this run did not finish
  std::optional<Fault> fault;
  bool in_start_up = false;
};

ScreenRun RunFrom(int first, BoardReading& reading, bool& files_noted) {
  LineRecorder recorder;
  platform::Console& console = platform::TheConsole();
  // Fresh state for each run, as a new process would find it: the console, the exit chain and
  // every module (StartModules starts the library's steps again on top of that).
  console.Reset();
  console.SetPresenter(&recorder);
  platform::SetExitHandler(nullptr);
  bbslib::ResetLibraryModules();
  ScreenRun end;
  end.next = first;
  end.in_start_up = true;
  std::vector<std::string> on_screen;
  int code = platform::RunProgram([&] {
    try {
      if (reading.files.empty()) {
        // The configuration's places before it is found, so that a board that comes into
        // being is seen at once.
        reading.files = {viewer::kSettingsFileName};
        for (const platform::CountedString& path : bbslib::ConfigSearchPaths())
          reading.files.push_back(path.str());
      }
      StartReading();
      if (!files_noted) NoteFiles(reading);
      files_noted = true;
      end.in_start_up = false;
      for (; end.next < kScreenCount; ++end.next)
        DrawScreen(static_cast<ScreenId>(end.next), reading);
    } catch (const platform::ProgramExit&) {
      // What the fault wrote on the screen is taken now; the console then goes back to line
      // mode, so that the exit chain's lines and the run-time failure's line are kept whole.
      on_screen = FaultLinesOnScreen(console, reading.files);
      console.Reset();
      throw;
    }
  });
  console.SetPresenter(nullptr);
  if (end.next == kScreenCount && code == 0) return end;
  Fault fault;
  fault.code = code;
  fault.lines = std::move(on_screen);
  for (std::string& line : recorder.lines())
    if (!line.empty()) fault.lines.push_back(std::move(line));
  end.fault = std::move(fault);
  return end;
}

}  // namespace

std::vector<std::string> FaultLinesOnScreen(const platform::Console& console,
                                            const std::vector<std::string>& files) {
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
  // A file error ("READ Error 100 on file USER.SL2") written where the drawing stood; a long
  // path wraps it onto the rows below, over what was drawn there.
  for (int first = last; first >= 1 && first >= last - 3; --first) {
    std::string row = console.RowText(first);
    std::optional<std::size_t> start = FileErrorStart(row);
    if (!start) continue;
    std::string text = row.substr(*start);
    for (int row_number = first + 1; row_number <= last; ++row_number)
      text += console.RowText(row_number);
    // The rest of the last row may be the drawing's: the line ends with the file it names.
    constexpr std::string_view kOnFile = " on file ";
    std::size_t on_file = text.find(kOnFile);
    if (on_file != std::string::npos) {
      std::string_view named = std::string_view(text).substr(on_file + kOnFile.size());
      const std::string* longest = nullptr;
      for (const std::string& file : files)
        if (named.starts_with(file) && (!longest || file.size() > longest->size())) longest = &file;
      if (longest) return {text.substr(0, on_file + kOnFile.size()) + *longest};
    }
    if (first == last) return {TrimEnd(text)};
  }
  return {};
}

BoardReading ReadBoard() {
  BoardReading reading;
  bool files_noted = false;
  for (int next = 0; next < kScreenCount;) {
    ScreenRun end = RunFrom(next, reading, files_noted);
    if (!end.fault) break;
    if (end.in_start_up) {
      // Before any drawing: the settings or the configuration, every screen's fault.
      for (int screen = next; screen < kScreenCount; ++screen) reading.faults[screen] = end.fault;
      break;
    }
    // The run went through to its end and the exit chain failed it: the screens it drew share
    // the fault, as the viewer would have ended there too.
    if (end.next == kScreenCount) {
      for (int screen = next; screen < kScreenCount; ++screen) {
        reading.faults[screen] = end.fault;
        Forget(static_cast<ScreenId>(screen), reading);
      }
      break;
    }
    reading.faults[end.next] = std::move(end.fault);
    next = end.next + 1;
  }
  return reading;
}

}  // namespace web
