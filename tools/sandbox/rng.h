#pragma once

// Deterministic pseudo-random numbers for the seeded data: the same seed gives
// the same data on every machine and every run.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace drova::sandbox {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t Next();
  // A whole number in [0, n); 0 when n is 0.
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
  // A whole number in [lo, hi].
  int Range(int lo, int hi);
  // A number in [0, 1).
  double Unit();
  bool Chance(double p) { return Unit() < p; }
  template <class T>
  const T& Pick(std::span<const T> items) {
    return items[Below(items.size())];
  }
  // `n` lower-case hex digits.
  std::string Hex(size_t n);

 private:
  uint64_t state_;
};

// Hash mixes a text into a seed (FNV-1a), so each table and row gets a stream
// of its own that does not shift when another table grows.
uint64_t Hash(std::string_view text, uint64_t seed);

// The fixed "now" of the seeded data: data does not depend on the wall clock.
inline constexpr int64_t kEpoch = 1717243200;  // 2024-06-01T12:00:00Z

// IsoTime writes seconds since 1970 as 2024-06-01T12:00:00Z.
std::string IsoTime(int64_t seconds);

}  // namespace drova::sandbox
