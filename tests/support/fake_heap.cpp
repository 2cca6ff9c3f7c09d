#include "tests/support/fake_heap.h"

#include <cstdlib>

namespace testing_support {

FakeHeap::~FakeHeap() {
  for (auto& [block, size] : blocks_) std::free(block);
}

void* FakeHeap::Allocate(std::size_t size) {
  requests_.push_back(size);
  if (failures_ > 0) {
    --failures_;
    return nullptr;
  }
  if (size > MaxAvail()) return nullptr;
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  blocks_[block] = size;
  in_use_ += size;
  return block;
}

void FakeHeap::Free(void* block, std::size_t size) {
  auto found = blocks_.find(block);
  if (found == blocks_.end() || found->second != size) {
    ++bad_frees_;
    return;
  }
  in_use_ -= size;
  std::free(block);
  blocks_.erase(found);
}

}  // namespace testing_support
