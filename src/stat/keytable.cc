#include "stat/keytable.h"

#include <cassert>

namespace drova::stat::detail {

namespace {

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The two halves of the 128-bit product, folded: one multiplication mixes
// every bit of both words into both halves of the result.
uint64_t fold(uint64_t a, uint64_t b) {
  __extension__ using U128 = unsigned __int128;
  const U128 r = static_cast<U128>(a) * b;
  return static_cast<uint64_t>(r >> 64) ^ static_cast<uint64_t>(r);
}

constexpr uint64_t kK0 = 0xa0761d6478bd642fULL;
constexpr uint64_t kK1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kK2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace

// Keys are read 16 bytes at a time with fixed-size loads (the last ones
// overlapping the ones before), so no key needs a copy or a loop per byte.
uint64_t Hash64(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t seed = kK0 ^ n;
  if (n <= 16) {
    if (n >= 8) {
      a = load64(p);
      b = load64(p + n - 8);
    } else if (n >= 4) {
      a = load32(p);
      b = load32(p + n - 4);
    } else if (n > 0) {
      a = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
          static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1]));
    }
  } else {
    size_t left = n;
    while (left > 16) {
      seed = fold(load64(p) ^ kK1, load64(p + 8) ^ seed);
      p += 16;
      left -= 16;
    }
    a = load64(p + left - 16);
    b = load64(p + left - 8);
  }
  return fold(kK1 ^ n, fold(a ^ kK1, b ^ seed) ^ kK2);
}

char* Arena::take(size_t n) {
  used_ += n;
  if (n > kBlock / 4) {
    // A long text gets a block of its own, so it wastes no shared space.
    blocks_.emplace_back(n);
    return blocks_.back().data();
  }
  if (n > left_) {
    blocks_.emplace_back(kBlock);
    cur_ = blocks_.back().data();
    left_ = kBlock;
  }
  char* at = cur_;
  cur_ += n;
  left_ -= n;
  return at;
}

std::string_view Arena::copy(std::string_view s) {
  if (s.empty()) return {};
  char* at = take(s.size());
  std::memcpy(at, s.data(), s.size());
  return {at, s.size()};
}

const char* Arena::copySized(std::string_view s) {
  const auto size = static_cast<uint32_t>(s.size());
  char* at = take(sizeof size + s.size());
  std::memcpy(at, &size, sizeof size);
  if (!s.empty()) std::memcpy(at + sizeof size, s.data(), s.size());
  return at;
}

void Arena::adopt(Arena&& other) {
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  used_ += other.used_;
  other.blocks_.clear();
  other.cur_ = nullptr;
  other.left_ = 0;
  other.used_ = 0;
}

uint32_t KeyTable::find(std::string_view key, uint64_t hash) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = tagOf(hash, key.size());
  for (size_t i = static_cast<uint32_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.tag == 0) return kNone;
    if (same(s, tag, key)) return s.id;
  }
}

std::pair<uint32_t, bool> KeyTable::insertImpl(std::string_view key, uint64_t hash, Arena* arena) {
  // Keep the load below 5/8: probes stay short with linear probing.
  if ((keys_.size() + 1) * 8 > slots_.size() * 5) grow();
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = tagOf(hash, key.size());
  size_t i = static_cast<uint32_t>(hash) & mask;
  for (;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.tag == 0) break;
    if (same(s, tag, key)) return {s.id, false};
  }
  assert(keys_.size() < kNone - 1 && "more keys than ids");
  const auto id = static_cast<uint32_t>(keys_.size());
  const std::string_view kept = arena != nullptr ? arena->copy(key) : key;
  keys_.push_back(kept);
  hashes_.push_back(hash);
  slots_[i] = Slot{kept.data(), id, tag};
  return {id, true};
}

void KeyTable::grow() {
  // Four times over while small: a set that keeps growing is rehashed less
  // often on its way up; doubling beyond, so a large one wastes less room.
  constexpr size_t kQuadrupleBelow = size_t{1} << 16;
  const size_t n = slots_.empty() ? 16 : slots_.size() * (slots_.size() < kQuadrupleBelow ? 4 : 2);
  slots_ = BigArray<Slot>();  // the old slots go first: the keys are all in keys_
  slots_ = BigArray<Slot>(n);
  const size_t mask = n - 1;
  for (uint32_t id = 0; id < keys_.size(); ++id) {
    const uint64_t hash = hashes_[id];
    size_t i = static_cast<uint32_t>(hash) & mask;
    while (slots_[i].tag != 0) i = (i + 1) & mask;
    slots_[i] = Slot{keys_[id].data(), id, tagOf(hash, keys_[id].size())};
  }
}

}  // namespace drova::stat::detail
