#pragma once

// Private to the stat folder: the string sets behind every grouping. Key texts
// are copied once, when first seen, into an arena of large blocks; the table
// itself is open addressing over slots that keep a key's place, its id and a
// tag of its hash and size, with the entries kept in the order they were
// first added (which is the first-seen order the groupings report).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stat/bigmem.h"
#include "stat/bytes.h"

namespace drova::stat::detail {

// Hash64 is a fast, well-mixed hash of a byte string.
uint64_t Hash64(std::string_view s);

// Arena hands out copies of byte strings that live as long as the arena.
class Arena {
 public:
  Arena() = default;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  std::string_view copy(std::string_view s);
  // A copy of `s` after the 4 bytes of its size; gives where the size is.
  const char* copySized(std::string_view s);
  // Takes over the blocks of `other`, so views into it stay valid here.
  void adopt(Arena&& other);
  size_t bytes() const { return used_; }

 private:
  static constexpr size_t kBlock = size_t{2} << 20;
  char* take(size_t n);  // room for n bytes
  std::vector<BigArray<char>> blocks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t used_ = 0;
};

class KeyTable;

// InsertBatch gathers keys bound for one or more tables and inserts them
// together, in the order they were added, with the memory each lookup needs
// requested ahead for all of them: a lone lookup in a table larger than the
// cache waits for memory two times over.
class InsertBatch {
 public:
  static constexpr size_t kSize = 64;

  // Copies `key`; `user` comes back with the outcome. A key new to a table
  // that already holds `limit` keys is not added.
  void add(KeyTable* table, uint32_t user, std::string_view key, size_t limit = SIZE_MAX);
  // As add, for a key whose bytes outlive the table (an arena adopted by the
  // one given to flush, say) and whose hash is known: it is neither copied
  // nor hashed again.
  void addKept(KeyTable* table, uint32_t user, std::string_view key, uint64_t hash, size_t limit = SIZE_MAX);
  bool full() const { return items_.size() >= kSize; }
  bool empty() const { return items_.empty(); }

  // Inserts every key into its table (copying new keys into `arena`) and
  // calls done(user, id, added) for each, in order; then empties the batch.
  template <class F>
  void flush(Arena& arena, F&& done);

 private:
  struct Item {
    KeyTable* table;
    uint32_t user;
    const char* kept;  // the key's own bytes, or nullptr: the key is in text_ at offset
    size_t offset;
    size_t size;
    uint64_t hash;
    size_t limit;
  };
  std::vector<Item> items_;
  std::string text_;
};

class KeyTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Finds `key` or adds it, copying its bytes into `arena`. Gives the key's id
  // (ids count from 0 in the order keys were first added) and whether it was added.
  std::pair<uint32_t, bool> insert(std::string_view key, uint64_t hash, Arena& arena) {
    return insertImpl(key, hash, &arena);
  }
  // As insert, but keeps `key` itself: its bytes must outlive the table.
  std::pair<uint32_t, bool> insertView(std::string_view key, uint64_t hash) {
    return insertImpl(key, hash, nullptr);
  }
  uint32_t find(std::string_view key, uint64_t hash) const;

  size_t size() const { return keys_.size(); }
  std::string_view key(uint32_t id) const { return keys_[id]; }
  uint64_t hash(uint32_t id) const { return hashes_[id]; }

  // The two steps of a lookup that reach into memory, to be started ahead for
  // a batch of keys so their cache misses overlap: first the slot, then (once
  // the slot is near) the bytes of the key found there.
  // Lookups never grow the table, so a batch makes room before it starts.
  void reserveOne() {
    if ((keys_.size() + 1) * 8 > slots_.size() * 5) grow();
  }
  void prefetchSlot(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<uint32_t>(hash) & (slots_.size() - 1)]);
  }
  void prefetchKey(uint64_t hash, size_t size) const {
    if (slots_.empty()) return;
    const Slot& s = slots_[static_cast<uint32_t>(hash) & (slots_.size() - 1)];
    if (s.tag == tagOf(hash, size)) __builtin_prefetch(s.data);
  }

 private:
  // A lookup touches its slot and, when the tag matches, the key's bytes;
  // only a key of 4 KiB or more needs its entry in keys_ as well. Four slots
  // share a cache line.
  struct Slot {
    const char* data;
    uint32_t id;
    uint32_t tag;  // tagOf the key: never 0 in a used slot
  };

  // The low 12 bits of a tag hold the key's size plus 1, up to kLongSize, and
  // the high 20 bits come from the high half of the hash (the low half picks
  // where the probe starts).
  static constexpr uint32_t kSizeBits = 0xFFF;
  static constexpr uint32_t kLongSize = kSizeBits;
  static uint32_t tagOf(uint64_t hash, size_t size) {
    const uint32_t field = size < kLongSize - 1 ? static_cast<uint32_t>(size) + 1 : kLongSize;
    return (static_cast<uint32_t>(hash >> 32) & ~kSizeBits) | field;
  }
  bool same(const Slot& s, uint32_t tag, std::string_view key) const {
    if (s.tag != tag) return false;
    if ((tag & kSizeBits) != kLongSize) return EqualBytes(std::string_view(s.data, key.size()), key);
    return EqualBytes(keys_[s.id], key);
  }

  std::pair<uint32_t, bool> insertImpl(std::string_view key, uint64_t hash, Arena* arena);
  void grow();

  BigArray<Slot> slots_;  // zero-filled: tag 0 is an empty slot
  std::vector<std::string_view, BigAllocator<std::string_view>> keys_;  // by id
  std::vector<uint64_t, BigAllocator<uint64_t>> hashes_;  // by id: growing needs no rehashing
};

inline void InsertBatch::add(KeyTable* table, uint32_t user, std::string_view key, size_t limit) {
  items_.push_back(Item{table, user, nullptr, text_.size(), key.size(), Hash64(key), limit});
  text_.append(key);
}

inline void InsertBatch::addKept(KeyTable* table, uint32_t user, std::string_view key, uint64_t hash,
                                 size_t limit) {
  items_.push_back(Item{table, user, key.data(), 0, key.size(), hash, limit});
}

template <class F>
void InsertBatch::flush(Arena& arena, F&& done) {
  for (const Item& it : items_) {
    it.table->reserveOne();
    it.table->prefetchSlot(it.hash);
  }
  for (const Item& it : items_) it.table->prefetchKey(it.hash, it.size);
  for (const Item& it : items_) {
    const std::string_view key =
        it.kept != nullptr ? std::string_view(it.kept, it.size) : std::string_view(text_).substr(it.offset, it.size);
    if (it.table->size() >= it.limit) {
      done(it.user, it.table->find(key, it.hash), false);
      continue;
    }
    const auto [id, added] =
        it.kept != nullptr ? it.table->insertView(key, it.hash) : it.table->insert(key, it.hash, arena);
    done(it.user, id, added);
  }
  items_.clear();
  text_.clear();
}

}  // namespace drova::stat::detail
