/*
 * Checks how the POSIX heap arrives at the room it reports, and that its blocks can be used.
 * Meminfo text is parsed into bytes, the estimate takes the smallest of several bounds, and a real
 * heap then allocates, fills and frees. The first two steps get literal input and are compared
 * exactly, while the last depends on the machine and is only held between 0 and the cap.
 */
#include "platform/posix/posix_heap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::posix::EstimateMaxAvail;
using platform::posix::ParseMemAvailable;
using platform::posix::PosixHeap;

TEST(PosixHeap, ReadsMemAvailableFromMeminfo) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       16309112 kB\n"
                              "MemFree:         1234567 kB\n"
                              "MemAvailable:   12000000 kB\n"),
            std::optional<std::uint64_t>(12000000ULL * 1024));
  EXPECT_EQ(ParseMemAvailable("MemAvailable: 1 kB"), std::optional<std::uint64_t>(1024));
  EXPECT_EQ(ParseMemAvailable("MemTotal: 16309112 kB\nMemFree: 1 kB\n"), std::nullopt);
  // The name has to match from its first letter: a plain search for "MemAvailable:" would succeed
  // here and give 5 kB.
  EXPECT_EQ(ParseMemAvailable("XMemAvailable: 5 kB\n"), std::nullopt);
  EXPECT_EQ(ParseMemAvailable("MemAvailable: lots\n"), std::nullopt);
}

TEST(PosixHeap, EstimateIsTheSmallestOfMemoryLimitsAndCap) {
  constexpr std::uint64_t kGiB = 1ULL << 30;
  EXPECT_EQ(EstimateMaxAvail(64 * kGiB, std::nullopt, std::nullopt), PosixHeap::kMaxAvailCap);
  EXPECT_EQ(EstimateMaxAvail(kGiB / 2, std::nullopt, std::nullopt), kGiB / 2);
  EXPECT_EQ(EstimateMaxAvail(64 * kGiB, kGiB / 4, std::nullopt), kGiB / 4);
  EXPECT_EQ(EstimateMaxAvail(64 * kGiB, kGiB / 4, kGiB / 8), kGiB / 8);
  EXPECT_EQ(EstimateMaxAvail(0, std::nullopt, std::nullopt), 0u);
}

TEST(PosixHeap, AllocatesUsableBlocks) {
  PosixHeap heap;
  std::size_t room = heap.MaxAvail();
  EXPECT_GT(room, 0u);
  EXPECT_LE(room, PosixHeap::kMaxAvailCap);
  // Size 0 must give a non-null block too.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}}) {
    void* block = heap.Allocate(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, size);
    heap.Free(block, size);
  }
}

}  // namespace
