/*
 * Takes the viewer from fresh state to its main loop, each step resting on the one before.
 * StartModules wipes the shared state, so it must come before ParseCommandLine stores the first
 * screen in Loop(). Wrong parameters and a configuration that cannot be opened end the program
 * here, before any drawing.
 */
#include "viewer/startup.h"

#include "bbslib/bbs_config.h"
#include "bbslib/board_files.h"
#include "bbslib/library_start.h"
#include "platform/console.h"
#include "platform/program.h"
#include "viewer/call_log_screen.h"
#include "viewer/main_screen.h"
#include "viewer/node_screen.h"
#include "viewer/screen_frame.h"
#include "viewer/settings_file.h"

namespace viewer {

using platform::CountedString;

void ResetViewerModules() {
  // Assigned in place, so references taken from Settings() earlier stay valid.
  Settings() = ViewerSettings{};
  Loop() = LoopState{};
  LastStatLogRecord().reset();
  LastCallLogRows().clear();
  LastNodeRows().clear();
}

void StartModules() {
  ResetViewerModules();
  bbslib::StartLibrary();
  // Every character already reaches the terminal through the console; there is no direct
  // video memory to switch off here.
  platform::TheConsole().TextColor(15);
}

void ParseCommandLine(const std::vector<std::string>& parameters) {
  platform::Console& console = platform::TheConsole();
  Loop().CurrentScreen = ScreenKind::MainScreen;
  if (parameters.empty()) return;
  if (parameters.size() == 1) {
    CountedString option = UpperCase(CountedString(parameters[0]));
    if (option == "/MAIN") return;
    if (option == "/CALL") {
      Loop().CurrentScreen = ScreenKind::CallLog;
      return;
    }
    if (option == "/NODE") {
      Loop().CurrentScreen = ScreenKind::NodeStatus;
      return;
    }
  }
  // Two or more parameters end here as well, even when each is a valid option.
  console.WriteLn();
  console.WriteLn("Usage:  ORVANE.EXE [/MAIN | /CALL | /NODE]");
  platform::EndProgram(0);
}

void ReadSettingsAndConfiguration() {
  ViewerSettings& settings = Settings();
  settings = ViewerSettings{};
  ReadDisplaySettings(kSettingsFileName);

  if (!bbslib::OpenBbsConfig(bbslib::kOpenConfig)) {
    platform::TheConsole().WriteLn("ERROR:  Can't Open Config File!");
    platform::EndProgram(0);
  }
  bbslib::ReloadBbsConfig();
  // The files can close now: BbsConfig() still answers below, after they are closed.
  bbslib::CloseBbsFiles();

  const bbslib::ScreenFilePaths defaults = bbslib::ScreenFilesIn(bbslib::BbsConfig().SystemDir());
  settings.StatFile = defaults.stat_log;
  settings.NodeFile = defaults.nodes;
  settings.CallFile = defaults.call_log;
  // Comes last, since the defaults would overwrite paths from the ini file; a path it does not
  // name keeps its default.
  ReadPathSettings(kSettingsFileName);
}

void StartViewer(const std::vector<std::string>& parameters) {
  StartModules();
  ParseCommandLine(parameters);
  ReadSettingsAndConfiguration();
}

void RunViewer(const std::vector<std::string>& parameters, const ScreenActions& screens) {
  StartViewer(parameters);
  RunMainLoop(screens);
}

ScreenActions ProgramScreens() {
  // The lambda picks the DrawNodeScreen that takes the node count from the configuration.
  return {[] { DrawMainScreen(); }, [] { DrawCallLogScreen(); }, [] { DrawNodeScreen(); },
          [] { ResetStatistics(); }};
}

}  // namespace viewer
