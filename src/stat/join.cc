// keySet and Join: set comparison of two streams on a key.

#include <algorithm>

#include "stat/fold.h"
#include "stat/keytable.h"
#include "stat/ops.h"
#include "stat/scan.h"
#include "stat/walk.h"

namespace drova::stat {

using detail::Arena;
using detail::Hash64;
using detail::KeyTable;

// The table's keys are views into the arena's blocks, so the two must live and move together.
struct KeySet::Impl {
  Arena arena;
  KeyTable table;
};

struct KeySetAccess {
  using Impl = KeySet::Impl;
  static KeySet::Impl& get(KeySet& k) { return *k.impl_; }
  static const KeySet::Impl& get(const KeySet& k) { return *k.impl_; }
};

KeySet::KeySet() : impl_(std::make_unique<Impl>()) {}
KeySet::~KeySet() = default;
KeySet::KeySet(KeySet&&) noexcept = default;
KeySet& KeySet::operator=(KeySet&&) noexcept = default;

size_t KeySet::size() const { return impl_->table.size(); }

// Looks the key up as given: in a folded set "acme" is found but "Acme" is not.
bool KeySet::contains(std::string_view key) const {
  return impl_->table.find(key, Hash64(key)) != KeyTable::kNone;
}

// The views point into this set's arena and are valid only while it lives.
std::vector<std::string_view> KeySet::members() const {
  std::vector<std::string_view> out;
  out.reserve(impl_->table.size());
  for (uint32_t e = 0; e < impl_->table.size(); ++e) out.push_back(impl_->table.key(e));
  return out;
}

namespace {

struct KeySetWorker {
  const detail::Path* path = nullptr;
  Fold fold = Fold::No;
  KeySet set;
  detail::InsertBatch batch;
  std::string buf, folded;

  template <class V>
  void add(detail::Span, V root) {
    std::string_view k = detail::KeyAt(root, *path, buf);
    if (fold == Fold::Yes) {
      folded.clear();
      detail::AppendFolded(folded, k);
      k = folded;
    }
    // Tested after folding, since folding can empty a key: " . " trims to "." and then loses its
    // dot.
    if (k.empty()) return;
    // The batch copies k, so buf and folded can be reused for the next record.
    batch.add(&KeySetAccess::get(set).table, 0, k);
    if (batch.full()) finish();
  }

  void finish() {
    batch.flush(KeySetAccess::get(set).arena, [](uint32_t, uint32_t, bool) {});
  }

  // Keys already here keep their ids and new ones follow in later's order, so merging in stream
  // order keeps first-seen order. The batch of later must be flushed beforehand: keys still
  // pending there are not in its table and would be lost.
  void merge(KeySetWorker& later) {
    KeySetAccess::Impl& s = KeySetAccess::get(set);
    KeySetAccess::Impl& l = KeySetAccess::get(later.set);
    // addKept stores views without copying, so the blocks must belong to this arena before later
    // is destroyed.
    s.arena.adopt(std::move(l.arena));  // later's keys are kept where they are
    for (uint32_t e = 0; e < l.table.size(); ++e) {
      batch.addKept(&s.table, 0, l.table.key(e), l.table.hash(e));
      if (batch.full()) finish();
    }
    // Flushes the last, partly filled batch; without it up to 63 keys would be missing.
    finish();
  }
};

std::vector<std::string> sorted(std::vector<std::string_view> keys) {
  std::sort(keys.begin(), keys.end());
  // Copies the texts into owned strings, so the result does not depend on the sets.
  return {keys.begin(), keys.end()};
}

}  // namespace

Result<KeySet> keySet(const Stream& s, std::string_view path, Fold fold) {
  const detail::Path p = detail::ParsePath(path);
  auto workers = detail::Walk<KeySetWorker>(detail::StreamAccess::get(s), [&](size_t) {
    KeySetWorker w;
    // The workers hold only a pointer to p, which must outlive the walk.
    w.path = &p;
    w.fold = fold;
    return w;
  });
  if (!workers) return std::move(workers).error();
  std::vector<KeySetWorker>& ws = *workers;
  for (size_t i = 1; i < ws.size(); ++i) ws[0].merge(ws[i]);
  return std::move(ws[0].set);
}

namespace {

// Calls f(key, found) for every key of `from`, looked up in `in` a batch at a
// time so the lookups' cache misses overlap.
template <class F>
void lookUpAll(const KeySet& from, const KeySet& in, F&& f) {
  const KeyTable& src = KeySetAccess::get(from).table;
  const KeyTable& dst = KeySetAccess::get(in).table;
  constexpr size_t kBatch = 64;
  for (uint32_t start = 0; start < src.size(); start += kBatch) {
    // The last batch may be short: 150 keys give 0-64, 64-128 and 128-150.
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(src.size(), start + kBatch));
    // Separate loops matter: prefetchKey reads the slot itself, so running it straight after its
    // own prefetchSlot would wait for memory key by key.
    for (uint32_t e = start; e < end; ++e) dst.prefetchSlot(src.hash(e));
    for (uint32_t e = start; e < end; ++e) dst.prefetchKey(src.hash(e), src.key(e).size());
    for (uint32_t e = start; e < end; ++e) f(src.key(e), dst.find(src.key(e), src.hash(e)) != KeyTable::kNone);
  }
}

}  // namespace

JoinResult Join(const KeySet& left, const KeySet& right, JoinList list) {
  JoinResult out;
  std::vector<std::string_view> chosen;
  lookUpAll(left, right, [&](std::string_view k, bool found) {
    if (found) {
      ++out.both;
      if (list == JoinList::Both) chosen.push_back(k);
    } else {
      ++out.only_left;
      if (list == JoinList::OnlyLeft) chosen.push_back(k);
    }
  });
  // Keys are unique within a set, so both never exceeds right.size(). With left {a,b,c} and right
  // {b,c,d,e}, both is 2, only_left 1 and only_right 2.
  out.only_right = right.size() - out.both;
  // The count needs no second pass; only listing the right's own keys does.
  if (list == JoinList::OnlyRight) {
    lookUpAll(right, left, [&](std::string_view k, bool found) {
      if (!found) chosen.push_back(k);
    });
  }
  out.values = sorted(std::move(chosen));
  return out;
}

Result<JoinResult> Join(const Stream& left, const Stream& right, std::string_view leftPath, Fold fold,
                        std::string_view rightPath, JoinList list) {
  // Building the right set first decides which error is returned when both streams are faulty.
  Result<KeySet> r = keySet(right, rightPath.empty() ? leftPath : rightPath, fold);
  if (!r) return std::move(r).error();
  Result<KeySet> l = keySet(left, leftPath, fold);
  if (!l) return std::move(l).error();
  return Join(*l, *r, list);
}

}  // namespace drova::stat
