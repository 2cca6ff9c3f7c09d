// A small random number generator whose sequence is the same on every compiler and library, so
// that a seed always gives the same sample BBS and the same simulated calls.
#pragma once

#include <cstdint>
#include <vector>

namespace tools {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // splitmix64
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from `low` to `high`, both included.
  int Between(int low, int high) {
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // True with a chance of `percent` in 100.
  bool Chance(int percent) { return Between(1, 100) <= percent; }
  // An index into `weights`, each chosen in proportion to its weight.
  std::size_t Weighted(const std::vector<int>& weights) {
    int total = 0;
    for (int weight : weights) total += weight;
    int pick = Between(1, total);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if ((pick -= weights[i]) <= 0) return i;
    }
    return weights.size() - 1;
  }

 private:
  std::uint64_t state_;
};

}  // namespace tools
