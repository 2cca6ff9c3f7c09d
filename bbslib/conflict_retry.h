// Waiting out the BBS nodes that share a file: how many tries, how long between them, and a
// wait that ends the moment the node's lock goes. One policy for every transfer and lock.
#pragma once

#include <cstdint>

#include "platform/dos_files.h"
#include "platform/file_object.h"

namespace bbslib {

struct RetryPolicy {
  int attempts;              // tries that may end in a conflict before it counts as a failure
  std::int16_t pause_ticks;  // the longest wait after each of them
};
// Block transfers, of the shared files and of the viewer's data files: about a minute.
inline constexpr RetryPolicy kTransferRetries{121, 9};
// Region locks: about 23 seconds.
inline constexpr RetryPolicy kLockRetries{46, 9};

// The bytes a failed try wanted. A wait for them ends as soon as no lock stands in the way;
// a length of 0 gives nothing to watch and the wait runs its whole pause.
struct ContestedRegion {
  std::uint16_t handle = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  platform::RegionUse use = platform::RegionUse::Read;
};

// Access denied or a lock violation: another node is busy with the file.
bool IsConflict(std::uint16_t code);
// The same for a transfer through `file` that wants the region for `use`: a write or a cut
// through a file open for reading only is refused for good (5 too), and no wait changes that.
bool IsConflictFor(std::uint16_t code, const platform::FileObject& file, platform::RegionUse use);

class ConflictRetry {
 public:
  explicit ConflictRetry(RetryPolicy policy) : policy_(policy) {}
  // The wait after a try that failed with `code`, counted as one try: the policy's pause,
  // ended early once the region is free when the failure was a lock violation. Any other
  // failure shows nothing to watch, and a lock that never goes keeps the whole pause.
  void Wait(std::uint16_t code, const ContestedRegion& region);
  bool Exhausted() const { return tries_ >= policy_.attempts; }

 private:
  RetryPolicy policy_;
  int tries_ = 0;
};

// Runs `attempt` until its code is not `retryable` or the tries are used up, waiting after
// each failed try; the last code.
template <typename Attempt, typename Retryable>
std::uint16_t RetryWhile(RetryPolicy policy, const ContestedRegion& region, Attempt attempt,
                         Retryable retryable) {
  ConflictRetry retry(policy);
  std::uint16_t code;
  do {
    code = attempt();
    if (!retryable(code)) break;
    retry.Wait(code, region);
  } while (!retry.Exhausted());
  return code;
}

}  // namespace bbslib
