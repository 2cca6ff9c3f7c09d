/*
 * Blocks come straight from malloc and free, while the largest-block figure is worked out afresh
 * on each call: available memory is read first, then lowered to the cap and to the process's soft
 * limits. Nothing is kept between calls.
 */
#include "platform/posix/posix_heap.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::posix {

namespace {

std::optional<std::uint64_t> Limit(int resource) {
  rlimit limit;
  // A failed query counts as no limit, just as RLIM_INFINITY does.
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t AvailableMemory() {
  std::ifstream file("/proc/meminfo");
  std::stringstream text;
  text << file.rdbuf();
  if (std::optional<std::uint64_t> available = ParseMemAvailable(text.str())) return *available;
  long pages = sysconf(_SC_AVPHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot tell; the estimate is then 0.
  return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * page_size : 0;
}

}  // namespace

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  // A match counts only at the start of the text or right after a newline.
  std::size_t at = meminfo.find(kKey);
  while (at != meminfo.npos && at != 0 && meminfo[at - 1] != '\n') at = meminfo.find(kKey, at + 1);
  if (at == meminfo.npos) return std::nullopt;
  std::size_t digit = at + kKey.size();
  while (digit < meminfo.size() && meminfo[digit] == ' ') ++digit;
  std::uint64_t kilobytes = 0;
  std::size_t end = digit;
  for (; end < meminfo.size() && meminfo[end] >= '0' && meminfo[end] <= '9'; ++end)
    kilobytes = kilobytes * 10 + static_cast<unsigned>(meminfo[end] - '0');
  // "MemAvailable:  2048 kB" gives 2048 * 1024 = 2097152; without digits or " kB" the caller falls
  // back to sysconf.
  if (end == digit || meminfo.substr(end, 3) != " kB") return std::nullopt;
  return kilobytes * 1024;
}

std::size_t EstimateMaxAvail(std::uint64_t available, std::optional<std::uint64_t> address_limit,
                             std::optional<std::uint64_t> data_limit) {
  // Capped while still 64 bits wide, so the final cast loses nothing.
  std::uint64_t estimate = std::min<std::uint64_t>(available, PosixHeap::kMaxAvailCap);
  if (address_limit) estimate = std::min(estimate, *address_limit);
  if (data_limit) estimate = std::min(estimate, *data_limit);
  return static_cast<std::size_t>(estimate);
}

// malloc(0) may return null, which would look like a failure.
void* PosixHeap::Allocate(std::size_t size) { return std::malloc(size ? size : 1); }

void PosixHeap::Free(void* block, std::size_t) { std::free(block); }

std::size_t PosixHeap::MaxAvail() {
  return EstimateMaxAvail(AvailableMemory(), Limit(RLIMIT_AS), Limit(RLIMIT_DATA));
}

}  // namespace platform::posix
