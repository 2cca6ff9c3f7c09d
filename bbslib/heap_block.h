// A block of the platform heap that is given back when it goes out of scope, so that a
// transfer that ends the program half-way leaves nothing taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

namespace bbslib {

class HeapBlock {
 public:
  // An empty block (no data) when size is 0 or the heap has no room.
  explicit HeapBlock(std::size_t size)
      : size_(size),
        data_(size ? static_cast<std::uint8_t*>(platform::Heap().Allocate(size)) : nullptr) {}
  ~HeapBlock() {
    if (data_) platform::Heap().Free(data_, size_);
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return data_ ? size_ : 0; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  std::size_t size_;
  std::uint8_t* data_;
};

}  // namespace bbslib
