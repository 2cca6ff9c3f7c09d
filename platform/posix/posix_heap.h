// The heap over malloc. The host has no measure of the largest block that can be allocated,
// so MaxAvail estimates it: the memory the system reports available (MemAvailable of
// /proc/meminfo, else the free physical pages), no more than the process's address-space and
// data limits allow, and at most 2147483647 so that it fits the signed 32-bit counts of the
// callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/heap.h"

namespace platform::posix {

// The MemAvailable line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);

// The estimate from its parts; a limit of nullopt is no limit.
std::size_t EstimateMaxAvail(std::uint64_t available, std::optional<std::uint64_t> address_limit,
                             std::optional<std::uint64_t> data_limit);

class PosixHeap : public HeapService {
 public:
  static constexpr std::size_t kMaxAvailCap = 0x7FFFFFFF;

  void* Allocate(std::size_t size) override;
  void Free(void* block, std::size_t size) override;
  std::size_t MaxAvail() override;
};

}  // namespace platform::posix
