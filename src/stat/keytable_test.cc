#include "stat/keytable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace drova::stat::detail {
namespace {

// Keys of every size class, including long ones that differ only in their
// last byte or only in their length, and enough of them to grow the table
// many times over.
std::vector<std::string> sampleKeys() {
  std::vector<std::string> keys = {"", "a", "b", "ab", "ba"};
  for (const size_t n : {size_t{4093}, size_t{4094}, size_t{4095}, size_t{4096}, size_t{10000}}) {
    keys.push_back(std::string(n, 'x'));
    keys.push_back(std::string(n - 1, 'x') + "y");
  }
  for (int i = 0; i < 50000; ++i) keys.push_back("key-" + std::to_string(i));
  return keys;
}

// A table's speed rests on its hash: every byte of a key of any length must
// count, and keys that differ a little (counters, one flipped byte) must
// spread over the slots, whose index comes from the low bits, and over the
// tags, which come from the high ones.
TEST(Hash64, EveryByteCountsAndSimilarKeysSpread) {
  for (size_t n = 1; n <= 80; ++n) {
    std::string key(n, 'k');
    for (size_t i = 0; i < n; ++i) key[i] = static_cast<char>('a' + i % 26);
    const uint64_t base = Hash64(key);
    for (size_t i = 0; i < n; ++i) {
      std::string other = key;
      other[i] = static_cast<char>(other[i] ^ 1);
      EXPECT_NE(Hash64(other), base) << "size " << n << ", byte " << i;
    }
    EXPECT_NE(Hash64(key + '\0'), base) << "size " << n;
  }
  constexpr size_t kKeys = 1 << 16;
  constexpr size_t kBuckets = 1 << 12;
  std::vector<uint32_t> low(kBuckets), high(kBuckets);
  std::set<uint64_t> seen;
  for (size_t i = 0; i < kKeys; ++i) {
    const uint64_t h = Hash64("FND-" + std::to_string(1000000 + i));
    seen.insert(h);
    ++low[h & (kBuckets - 1)];
    ++high[h >> 52];
  }
  EXPECT_EQ(seen.size(), kKeys);
  // 16 keys per bucket on average: a fair hash stays well below 48 in each.
  EXPECT_LT(*std::max_element(low.begin(), low.end()), 48U);
  EXPECT_LT(*std::max_element(high.begin(), high.end()), 48U);
}

// The comparison reads short texts a few bytes at a time, with loads that
// overlap: a difference in any byte, at any size, must still tell them apart,
// and texts of different sizes are never equal.
TEST(EqualBytes, EveryByteCounts) {
  for (size_t n = 0; n <= 80; ++n) {
    std::string a(n, 'k');
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    const std::string b = a;  // another copy: equal bytes at other places
    EXPECT_TRUE(EqualBytes(a, b)) << "size " << n;
    for (size_t i = 0; i < n; ++i) {
      std::string other = a;
      other[i] = static_cast<char>(other[i] ^ 0x80);
      EXPECT_FALSE(EqualBytes(a, other)) << "size " << n << ", byte " << i;
      EXPECT_FALSE(EqualBytes(other, a)) << "size " << n << ", byte " << i;
    }
    EXPECT_FALSE(EqualBytes(a, a + 'x')) << "size " << n;
  }
}

TEST(KeyTable, FindsEveryKeyItAddedAndNoOther) {
  const std::vector<std::string> keys = sampleKeys();
  KeyTable t;
  Arena arena;
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto [id, added] = t.insert(keys[i], Hash64(keys[i]), arena);
    ASSERT_TRUE(added) << i;
    ASSERT_EQ(id, i);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string copy = keys[i];  // the table must compare bytes, not addresses
    const auto [id, added] = t.insert(copy, Hash64(copy), arena);
    ASSERT_FALSE(added) << i;
    ASSERT_EQ(id, i);
    ASSERT_EQ(t.find(copy, Hash64(copy)), i);
    ASSERT_EQ(t.key(static_cast<uint32_t>(i)), keys[i]);
  }
  for (const std::string& absent :
       std::vector<std::string>{"c", "key-50000", std::string(4095, 'y'), std::string(10001, 'x')}) {
    EXPECT_EQ(t.find(absent, Hash64(absent)), KeyTable::kNone) << absent.size();
  }
}

TEST(KeyTable, BatchedInsertsGiveTheIdsOfSingleOnes) {
  const std::vector<std::string> keys = sampleKeys();
  KeyTable t;
  Arena arena;
  InsertBatch batch;
  std::vector<std::pair<uint32_t, bool>> got(keys.size() * 2);
  auto done = [&](uint32_t user, uint32_t id, bool added) { got[user] = {id, added}; };
  for (size_t round = 0; round < 2; ++round) {  // every key twice: added, then found
    for (size_t i = 0; i < keys.size(); ++i) {
      batch.add(&t, static_cast<uint32_t>(round * keys.size() + i), keys[i]);
      if (batch.full()) batch.flush(arena, done);
    }
  }
  batch.flush(arena, done);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(got[i], std::make_pair(static_cast<uint32_t>(i), true)) << i;
    ASSERT_EQ(got[keys.size() + i], std::make_pair(static_cast<uint32_t>(i), false)) << i;
  }
  EXPECT_EQ(t.size(), keys.size());
}

}  // namespace
}  // namespace drova::stat::detail
