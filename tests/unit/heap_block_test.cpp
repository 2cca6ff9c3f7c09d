/*
 * Checks who owns the memory held by HeapBlock and HeapArray, by counting what a FakeHeap hands
 * out and gets back. Each test declares its fakes before the ScopedProgram that installs them and
 * before the blocks, so the heaps outlive both. Blocks are then released by move, Reset or end of
 * scope.
 */
#include "bbslib/heap_block.h"

#include <gtest/gtest.h>

#include <utility>

#include "bbslib/shared_file.h"
#include "tests/support/fake_heap.h"
#include "tests/support/scoped_program.h"

namespace {

using bbslib::HeapArray;
using bbslib::HeapBlock;
using testing_support::FakeHeap;
using testing_support::ScopedProgram;

TEST(HeapBlockTest, OwnershipMovesAndEveryBlockGoesBackOnce) {
  FakeHeap heap;
  {
    ScopedProgram services(platform::Services{.heap = &heap});
    HeapBlock a(100);
    HeapBlock b(40);
    ASSERT_TRUE(a && b);
    std::uint8_t* first = a.data();
    b = std::move(a);  // b's own block goes back now, a's moves over
    // Two blocks were handed out and the 40-byte one came back in the assignment, which leaves 1.
    EXPECT_EQ(heap.Outstanding(), 1);
    EXPECT_EQ(b.data(), first);
    EXPECT_EQ(b.size(), 100u);
    EXPECT_FALSE(a);
    HeapBlock c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(c.data(), first);
    HeapBlock none(0);  // nothing asked of the heap
    EXPECT_FALSE(none);
    EXPECT_EQ(heap.requests().size(), 2u);
  }
  EXPECT_EQ(heap.Outstanding(), 0);
  EXPECT_EQ(heap.bad_frees(), 0);
}

TEST(HeapBlockTest, ABlockGoesBackToTheHeapItCameFrom) {
  FakeHeap first, second;
  ScopedProgram services(platform::Services{.heap = &first});
  HeapBlock block(64);
  {
    // The current heap is now second, while block still holds memory from first. Reset has to use
    // the heap the block remembers, not the current one, or first would keep one block
    // outstanding.
    ScopedProgram later(platform::Services{.heap = &second});
    block.Reset();
  }
  EXPECT_EQ(first.Outstanding(), 0);
  EXPECT_EQ(first.bad_frees(), 0);
  EXPECT_EQ(second.bad_frees(), 0);
}

TEST(HeapBlockTest, ArrayItemsStartValueInitialisedAndAnEmptyHeapGivesNone) {
  FakeHeap heap;
  ScopedProgram services(platform::Services{.heap = &heap});
  // Under the address sanitizer fresh heap memory is filled, so uninitialised items show there.
  for (std::size_t count : {1u, 3u, 1000u}) {  // 1000: copied in runs, the last a short one
    HeapArray<bbslib::CacheEntry> entries(count);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(entries[i].RecordNumber, 0) << i << " of " << count;
      EXPECT_FALSE(entries[i].Dirty) << i << " of " << count;
    }
  }
  heap.FailNextAllocations(1);
  EXPECT_FALSE(HeapArray<bbslib::CacheEntry>(3));
}

}  // namespace
