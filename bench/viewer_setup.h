// The viewer's start-up up to its main loop, for the programs here that draw its screens
// without that loop: the in-process drawing benchmark and the polling viewer. The same steps in
// the same order as the program's own start-up; a failure ends the program as it would there.
#pragma once

#include <string>
#include <vector>

#include "bbslib/bbs_config.h"
#include "bbslib/multitasker.h"
#include "bbslib/shared_file.h"
#include "bbslib/user_files.h"
#include "platform/console.h"
#include "platform/program.h"
#include "viewer/settings_file.h"
#include "viewer/startup.h"
#include "viewer/viewer_settings.h"

namespace bench {

inline void StartViewerWithoutLoop(const std::vector<std::string>& parameters) {
  bbslib::DetectMultitasker();
  bbslib::InitBbsConfig();
  bbslib::InitFileLayer();
  bbslib::InitUserFiles();
  viewer::ParseCommandLine(parameters);
  viewer::ViewerSettings& settings = viewer::Settings();
  settings = viewer::ViewerSettings{};
  viewer::ReadDisplaySettings(viewer::kSettingsFileName);
  if (!bbslib::OpenBbsConfig(bbslib::kOpenConfig)) {
    platform::TheConsole().WriteLn("ERROR:  Can't Open Config File!");
    platform::EndProgram(0);
  }
  bbslib::ReloadBbsConfig();
  bbslib::CloseBbsFiles();
  viewer::CountedString system_dir = bbslib::BbsConfig().SystemDir();
  settings.StatFile = system_dir + "STATLOG.SL2";
  settings.NodeFile = system_dir + "NODES.SL2";
  settings.CallFile = system_dir + "LOG.SL2";
  viewer::ReadPathSettings(viewer::kSettingsFileName);
}

}  // namespace bench
