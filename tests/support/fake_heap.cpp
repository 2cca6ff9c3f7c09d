/*
 * Hands out malloc blocks while they fit the room set, remembering each block's size so that Free
 * can check it.
 */
#include "tests/support/fake_heap.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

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
  // A request for 0 bytes still gets a distinct block to give back.
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  blocks_.emplace_back(block, size);
  in_use_ += size;
  return block;
}

void FakeHeap::Free(void* block, std::size_t size) {
  // Blocks are mostly given back newest first.
  auto found = std::find_if(blocks_.rbegin(), blocks_.rend(),
                            [block](const auto& taken) { return taken.first == block; });
  // A mismatch is only counted; a block given back with the wrong size stays taken until the
  // destructor.
  if (found == blocks_.rend() || found->second != size) {
    ++bad_frees_;
    return;
  }
  in_use_ -= size;
  std::free(block);
  blocks_.erase(std::next(found).base());
}

}  // namespace testing_support
