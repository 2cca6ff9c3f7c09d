// A heap with as little room as a test asks for. Every block is real memory; the fake checks
// that each is given back with the size it was taken with.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/heap.h"

namespace testing_support {

class FakeHeap : public platform::HeapService {
 public:
  explicit FakeHeap(std::size_t room = 1 << 20) : room_(room) {}
  ~FakeHeap() override;

  // Total bytes the heap can give; MaxAvail is what is left of it.
  void SetRoom(std::size_t room) { room_ = room; }
  // The next n allocations fail although MaxAvail says they would fit.
  void FailNextAllocations(int n) { failures_ = n; }

  std::size_t InUse() const { return in_use_; }
  int Outstanding() const { return static_cast<int>(blocks_.size()); }
  // Sizes asked for, in order (failed ones too).
  const std::vector<std::size_t>& requests() const { return requests_; }
  int bad_frees() const { return bad_frees_; }

  void* Allocate(std::size_t size) override;
  void Free(void* block, std::size_t size) override;
  std::size_t MaxAvail() override { return room_ > in_use_ ? room_ - in_use_ : 0; }

 private:
  std::size_t room_;
  std::size_t in_use_ = 0;
  int failures_ = 0;
  int bad_frees_ = 0;
  // The blocks not given back, with their sizes: a few at a time, the newest last. (A map
  // cost a node of its own for each block, twice the allocations of the code under test.)
  std::vector<std::pair<void*, std::size_t>> blocks_;
  std::vector<std::size_t> requests_;
};

}  // namespace testing_support
