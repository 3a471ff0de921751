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

// Sizes on both sides of the point where blocks stop coming from the heap.
constexpr size_t kMiB = size_t{1} << 20;

TEST(BigMem, AllocGivesZeroedMemoryOfEverySize) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{4096}, 2 * kMiB - 1, 2 * kMiB, 5 * kMiB + 3}) {
    SCOPED_TRACE(n);
    char* p = static_cast<char*>(BigAlloc(n));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, n));
    std::memset(p, 'x', n);  // every byte is writable
    BigFree(p, n);
  }
}

TEST(BigMem, ResizeKeepsTheContentsAcrossEveryKindOfMove) {
  struct Case {
    size_t from, to;
  } cases[] = {
      {100, 1000},                // heap to heap
      {kMiB, 3 * kMiB},           // heap to mapped
      {3 * kMiB, 9 * kMiB},       // mapped, grown
      {3 * kMiB, 3 * kMiB + 10},  // mapped, within the same rounded size
      {9 * kMiB, 3 * kMiB},       // mapped, shrunk
      {3 * kMiB, kMiB},           // mapped to heap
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
