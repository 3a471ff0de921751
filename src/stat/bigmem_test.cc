#include "stat/bigmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace drova::stat::detail {
namespace {

bool allZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Sizes on both sides of the points where blocks stop coming from the heap
// (64 KiB: kept blocks carved from huge pages; 2 MiB: mappings of their own).
constexpr size_t kKiB = size_t{1} << 10;
constexpr size_t kMiB = size_t{1} << 20;

TEST(BigMem, AllocGivesZeroedMemoryOfEverySize) {
  const size_t sizes[] = {0, 1, 4096, 64 * kKiB - 1, 64 * kKiB, 64 * kKiB + 1, 100 * kKiB, kMiB, kMiB + 1,
                          2 * kMiB - 1, 2 * kMiB, 5 * kMiB + 3};
  // Twice over: the second round gets blocks the first gave back, written on.
  for (int round = 0; round < 2; ++round) {
    for (size_t n : sizes) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " bytes");
      char* p = static_cast<char*>(BigAlloc(n));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(allZero(p, n));
      std::memset(p, 'x', n);  // every byte is writable
      BigFree(p, n);
    }
  }
}

// Blocks of one size handed out at once never overlap.
TEST(BigMem, BlocksHeldAtOnceAreApart) {
  std::vector<char*> held;
  for (size_t i = 0; i < 70; ++i) {
    char* p = static_cast<char*>(BigAlloc(64 * kKiB));
    std::memset(p, static_cast<char>(i), 64 * kKiB);
    held.push_back(p);
  }
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i][0], static_cast<char>(i));
    EXPECT_EQ(held[i][64 * kKiB - 1], static_cast<char>(i));
    BigFree(held[i], 64 * kKiB);
  }
}

TEST(BigMem, ResizeKeepsTheContentsAcrossEveryKindOfMove) {
  struct Case {
    size_t from, to;
  } cases[] = {
      {100, 1000},                // heap to heap
      {1000, 70 * kKiB},          // heap to a kept block
      {70 * kKiB, 100 * kKiB},    // a kept block, within its size
      {70 * kKiB, 600 * kKiB},    // a kept block to a larger one
      {600 * kKiB, 70 * kKiB},    // and to a smaller one
      {600 * kKiB, 3 * kMiB},     // a kept block to mapped
      {3 * kMiB, 600 * kKiB},     // mapped to a kept block
      {kMiB, 3 * kMiB},           // heap to mapped
      {3 * kMiB, 9 * kMiB},       // mapped, grown
      {3 * kMiB, 3 * kMiB + 10},  // mapped, within the same rounded size
      {9 * kMiB, 3 * kMiB},       // mapped, shrunk
      {3 * kMiB, 1000},           // mapped to heap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    char* p = static_cast<char*>(BigAlloc(c.from));
    for (size_t i = 0; i < c.from; ++i) p[i] = static_cast<char>(i * 7 + 1);
    p = static_cast<char*>(BigResize(p, c.from, c.to));
    const size_t kept = c.from < c.to ? c.from : c.to;
    size_t wrong = 0;
    for (size_t i = 0; i < kept; ++i) wrong += p[i] != static_cast<char>(i * 7 + 1);
    EXPECT_EQ(wrong, 0U);
    std::memset(p, 'y', c.to);
    BigFree(p, c.to);
  }
}

TEST(BigMem, VectorsAndArraysGrowPastTheMappedSize) {
  std::vector<std::string_view, BigAllocator<std::string_view>> v;
  for (size_t i = 0; i < 400000; ++i) v.emplace_back("key", i % 4);  // about 6 MiB
  EXPECT_EQ(v[399999].size(), 3U);
  BigArray<uint64_t> a(kMiB);  // 8 MiB
  EXPECT_EQ(a[kMiB - 1], 0U);
  a[kMiB - 1] = 7;
  BigArray<uint64_t> b = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b[kMiB - 1], 7U);
}

}  // namespace
}  // namespace drova::stat::detail
