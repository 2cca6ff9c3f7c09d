/*
 * Sorts failure codes into those worth another try and those that are final, and does the waiting
 * between the tries RetryWhile makes.
 */
#include "bbslib/conflict_retry.h"

#include "bbslib/pause_ticks.h"
#include "platform/services.h"

namespace bbslib {

bool IsConflict(std::uint16_t code) {
  return code == platform::dos::kAccessDenied || code == platform::dos::kLockViolation;
}

bool IsConflictFor(std::uint16_t code, const platform::FileObject& file, platform::RegionUse use) {
  if (use != platform::RegionUse::Read && file.ForReadingOnly()) return false;
  return IsConflict(code);
}

void ConflictRetry::Wait(std::uint16_t code, const ContestedRegion& region) {
  // Counted before the wait, so the last permitted try is also followed by a pause: with 46
  // attempts, the 46th failure still waits.
  ++tries_;
  if (code != platform::dos::kLockViolation || region.length == 0) {
    PauseTicks(policy_.pause_ticks);
    return;
  }
  platform::FileService& files = platform::Files();
  PauseTicksUntil(policy_.pause_ticks, [&] {
    return !files.RegionBusy(region.handle, region.offset, region.length, region.use);
  });
}

}  // namespace bbslib
