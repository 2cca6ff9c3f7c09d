// The heap, with the size of the largest block that can be allocated now.
#pragma once

#include <cstddef>

namespace platform {

class HeapService {
 public:
  virtual ~HeapService() = default;
  // nullptr when there is no room.
  virtual void* Allocate(std::size_t size) = 0;
  virtual void Free(void* block, std::size_t size) = 0;
  // The largest block that Allocate can give at this moment (an estimate where the host has
  // no such measure).
  virtual std::size_t MaxAvail() = 0;
};

}  // namespace platform
