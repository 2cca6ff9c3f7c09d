// A block of the platform heap that is given back when it goes out of scope, so that a
// transfer that ends the program half-way leaves nothing taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/heap.h"
#include "platform/services.h"

namespace bbslib {

class HeapBlock {
 public:
  HeapBlock() = default;
  // An empty block (no data) when size is 0 or the heap has no room.
  explicit HeapBlock(std::size_t size)
      : heap_(&platform::Heap()),
        size_(size),
        data_(size ? static_cast<std::uint8_t*>(heap_->Allocate(size)) : nullptr) {}
  ~HeapBlock() { Reset(); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  HeapBlock(HeapBlock&& other) noexcept
      : heap_(other.heap_), size_(other.size_), data_(std::exchange(other.data_, nullptr)) {}
  HeapBlock& operator=(HeapBlock&& other) noexcept {
    if (this != &other) {
      Reset();
      heap_ = other.heap_;
      size_ = other.size_;
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }

  // Gives the block back to the heap it came from, which may no longer be the current one.
  void Reset() {
    if (data_) heap_->Free(data_, size_);
    data_ = nullptr;
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return data_ ? size_ : 0; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  platform::HeapService* heap_ = nullptr;
  std::size_t size_ = 0;
  std::uint8_t* data_ = nullptr;
};

// `count` value-initialised items of T in one heap block; empty when the heap has no room.
template <typename T>
class HeapArray {
  static_assert(std::is_trivially_destructible_v<T>, "items are never destroyed one by one");

 public:
  HeapArray() = default;
  explicit HeapArray(std::size_t count) : block_(count * sizeof(T)) {
    if (!block_) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      // One item made, then copied in runs that double: a table of 32767 cache slots was as
      // many constructions, and the fuzzers' instrumentation makes each a traced loop.
      new (block_.data()) T{};
      for (std::size_t made = 1; made < count; made *= 2)
        std::memcpy(block_.data() + made * sizeof(T), block_.data(),
                    std::min(made, count - made) * sizeof(T));
    } else {
      for (std::size_t i = 0; i < count; ++i) new (block_.data() + i * sizeof(T)) T{};
    }
  }

  T& operator[](std::size_t i) { return std::launder(reinterpret_cast<T*>(block_.data()))[i]; }
  const T& operator[](std::size_t i) const {
    return std::launder(reinterpret_cast<const T*>(block_.data()))[i];
  }
  std::size_t size() const { return block_.size() / sizeof(T); }
  explicit operator bool() const { return static_cast<bool>(block_); }
  void Reset() { block_.Reset(); }

 private:
  HeapBlock block_;
};

}  // namespace bbslib
