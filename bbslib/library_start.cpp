/*
 * Puts the library's modules into their fresh state, by running their start-up steps or by
 * assigning default values.
 */
#include "bbslib/library_start.h"

#include "bbslib/bbs_config.h"
#include "bbslib/multitasker.h"
#include "bbslib/node_chat_files.h"
#include "bbslib/pause_ticks.h"
#include "bbslib/shared_file.h"
#include "bbslib/user_files.h"

namespace bbslib {

void StartLibrary() {
  DetectMultitasker();
  InitBbsConfig();
  InitFileLayer();
  InitUserFiles();
}

void ResetLibraryModules() {
  BbsConfigModule() = BbsConfigState{};
  Multitasker() = MultitaskerState{};
  // Kept outside MultitaskerState, so the assignment above doesn't reach it.
  DelayMethod() = kDelayDosTime;
  FileLayer() = FileLayerState{};
  UserFiles() = UserFilesState{};
  NodeBuffer() = NodeRecordBuffer{};
}

}  // namespace bbslib
