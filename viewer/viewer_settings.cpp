/*
 * Creates the settings at first use, shared by all callers.
 */
#include "viewer/viewer_settings.h"

namespace viewer {

ViewerSettings& Settings() {
  static ViewerSettings settings;
  return settings;
}

}  // namespace viewer
