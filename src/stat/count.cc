// Count, Distribute and Distinct: groupings by key text.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stat/keytable.h"
#include "stat/ops.h"
#include "stat/scan.h"
#include "stat/walk.h"

namespace drova::stat {

namespace {

using detail::Arena;
using detail::Hash64;
using detail::KeyTable;
using detail::Path;
using detail::Span;

constexpr char kUnitSeparator = '\x1f';
constexpr size_t kSmallGroups = 1024;

// A percentage of `part` in `whole` with one decimal, halves away from zero.
double tenths(double ratio) { return std::round(ratio * 1000) / 10; }

// CountWorker groups the records of one run, a batch of records at a time.
// A distinct value is kept once per group as the group's id (4 bytes)
// followed by its key text.
struct CountWorker {
  const std::vector<Path>* by = nullptr;
  const Path* distinct = nullptr;
  Arena arena;
  KeyTable groups;
  std::vector<uint64_t> rows;
  std::vector<uint64_t> distincts;
  KeyTable seen;
  detail::InsertBatch batch;
  // Groups are looked up one by one while there are few, then a batch at a time.
  bool batched_groups = false;
  // The distinct texts of the records in the batch, in order; size npos: none.
  std::string pending_text;
  std::vector<std::pair<size_t, size_t>> pending;
  std::vector<uint32_t> pending_gid;
  std::string key, part, dbuf, pair;

  template <class V>
  void add(Span, V root) {
    std::string_view k;
    if (by->size() == 1) {
      k = detail::KeyAt(root, (*by)[0], part);
    } else {
      key.clear();
      for (size_t i = 0; i < by->size(); ++i) {
        if (i > 0) key.push_back(kUnitSeparator);
        key.append(detail::KeyAt(root, (*by)[i], part));
      }
      k = key;
    }
    const std::string_view d = distinct != nullptr ? detail::KeyAt(root, *distinct, dbuf) : std::string_view();
    if (!batched_groups) {
      if (groups.size() < kSmallGroups) {
        // Few groups stay in the cache: look the group up at once.
        const auto [gid, added] = groups.insert(k, Hash64(k), arena);
        if (added) {
          rows.push_back(0);
          distincts.push_back(0);
        }
        ++rows[gid];
        if (!d.empty()) {
          addPair(gid, d);
          if (batch.full()) flushPairs();
        }
        return;
      }
      flushPairs();
      batched_groups = true;
    }
    batch.add(&groups, static_cast<uint32_t>(pending.size()), k);
    std::pair<size_t, size_t> p{0, std::string::npos};
    if (!d.empty()) {
      p = {pending_text.size(), d.size()};
      pending_text.append(d);
    }
    pending.push_back(p);
    if (batch.full()) finish();
  }

  // Settles the batch: group ids first, in record order, then the distinct values.
  void finish() {
    if (!batched_groups) {
      flushPairs();
      return;
    }
    if (pending.empty()) return;
    pending_gid.resize(pending.size());
    batch.flush(arena, [&](uint32_t rec, uint32_t gid, bool added) {
      if (added) {
        rows.push_back(0);
        distincts.push_back(0);
      }
      ++rows[gid];
      pending_gid[rec] = gid;
    });
    if (distinct != nullptr) {
      for (size_t r = 0; r < pending.size(); ++r) {
        if (pending[r].second == std::string::npos) continue;
        addPair(pending_gid[r], std::string_view(pending_text).substr(pending[r].first, pending[r].second));
      }
      batch.flush(arena, [&](uint32_t gid, uint32_t, bool added) {
        if (added) ++distincts[gid];
      });
    }
    pending.clear();
    pending_text.clear();
  }

  void addPair(uint32_t gid, std::string_view text) {
    pair.resize(4);
    std::memcpy(pair.data(), &gid, 4);
    pair.append(text);
    batch.add(&seen, gid, pair);
  }

  // Adds a later run's groups; groups new here come after the ones known.
  void merge(CountWorker& later) {
    std::vector<uint32_t> ids(later.groups.size());
    auto flushGroups = [&] {
      batch.flush(arena, [&](uint32_t g, uint32_t gid, bool added) {
        if (added) {
          rows.push_back(0);
          distincts.push_back(0);
        }
        ids[g] = gid;
        rows[gid] += later.rows[g];
      });
    };
    arena.adopt(std::move(later.arena));  // later's keys are kept where they are
    for (uint32_t g = 0; g < later.groups.size(); ++g) {
      batch.addKept(&groups, g, later.groups.key(g), later.groups.hash(g));
      if (batch.full()) flushGroups();
    }
    flushGroups();
    for (uint32_t e = 0; e < later.seen.size(); ++e) {
      const std::string_view p = later.seen.key(e);
      uint32_t gid = 0;
      std::memcpy(&gid, p.data(), 4);
      addPair(ids[gid], p.substr(4));
      if (batch.full()) flushPairs();
    }
    flushPairs();
  }

  void flushPairs() {
    batch.flush(arena, [&](uint32_t gid, uint32_t, bool added) {
      if (added) ++distincts[gid];
    });
  }
};

Result<CountWorker> countAll(const Stream& s, const std::vector<Path>& by, const Path* distinct,
                             const ReadDone& read_done) {
  const detail::StreamData& d = detail::StreamAccess::get(s);
  auto workers = detail::Walk<CountWorker>(d, [&](size_t) {
    CountWorker w;
    w.by = &by;
    w.distinct = distinct;
    return w;
  });
  if (!workers) return std::move(workers).error();
  if (read_done) read_done();  // the workers hold copies of every key they keep
  std::vector<CountWorker>& ws = *workers;
  for (size_t i = 1; i < ws.size(); ++i) ws[0].merge(ws[i]);
  return std::move(ws[0]);
}

std::vector<Group> groupsOf(const CountWorker& w) {
  std::vector<Group> out;
  out.reserve(w.groups.size());
  for (uint32_t g = 0; g < w.groups.size(); ++g) {
    Group grp;
    for (char c : w.groups.key(g)) {
      if (c == kUnitSeparator) {
        grp.key.append(" / ");
      } else {
        grp.key.push_back(c);
      }
    }
    grp.rows = w.rows[g];
    grp.distinct = w.distinct != nullptr ? w.distincts[g] : 0;
    out.push_back(std::move(grp));
  }
  std::stable_sort(out.begin(), out.end(), [](const Group& a, const Group& b) { return a.rows > b.rows; });
  return out;
}

// DistinctWorker collects the distinct key texts of one run.
struct DistinctWorker {
  const Path* path = nullptr;
  Arena arena;
  KeyTable set;
  detail::InsertBatch batch;
  uint64_t rows = 0;
  uint64_t absent = 0;
  std::string buf;

  template <class V>
  void add(Span, V root) {
    ++rows;
    const std::string_view k = detail::KeyAt(root, *path, buf);
    if (k.empty()) {
      ++absent;
      return;
    }
    batch.add(&set, 0, k);
    if (batch.full()) finish();
  }

  void finish() {
    batch.flush(arena, [](uint32_t, uint32_t, bool) {});
  }

  void merge(DistinctWorker& later) {
    arena.adopt(std::move(later.arena));  // later's keys are kept where they are
    for (uint32_t e = 0; e < later.set.size(); ++e) {
      batch.addKept(&set, 0, later.set.key(e), later.set.hash(e));
      if (batch.full()) finish();
    }
    finish();
    rows += later.rows;
    absent += later.absent;
  }
};

}  // namespace

Result<std::vector<Group>> Count(const Stream& s, const std::vector<std::string>& by, std::string_view distinct,
                                 const ReadDone& read_done) {
  std::vector<Path> paths;
  for (const std::string& p : by) paths.push_back(detail::ParsePath(p));
  const Path dpath = detail::ParsePath(distinct);
  Result<CountWorker> w = countAll(s, paths, distinct.empty() ? nullptr : &dpath, read_done);
  if (!w) return std::move(w).error();
  return groupsOf(*w);
}

Result<std::vector<Group>> Distribute(const Stream& s, std::string_view path, const ReadDone& read_done) {
  const std::vector<Path> paths{detail::ParsePath(path)};
  Result<CountWorker> w = countAll(s, paths, nullptr, read_done);
  if (!w) return std::move(w).error();
  std::vector<Group> groups = groupsOf(*w);
  uint64_t total = 0;
  for (const Group& g : groups) total += g.rows;
  for (Group& g : groups) {
    if (total > 0) g.percent = tenths(static_cast<double>(g.rows) / static_cast<double>(total));
    if (g.key.empty()) g.key = std::string(kAbsent);
  }
  return groups;
}

Result<DistinctSummary> Distinct(const Stream& s, std::string_view path, ListValues list,
                                 const ReadDone& read_done) {
  const Path p = detail::ParsePath(path);
  auto workers = detail::Walk<DistinctWorker>(detail::StreamAccess::get(s), [&](size_t) {
    DistinctWorker w;
    w.path = &p;
    return w;
  });
  if (!workers) return std::move(workers).error();
  if (read_done) read_done();  // the workers hold copies of every key they keep
  std::vector<DistinctWorker>& ws = *workers;
  for (size_t i = 1; i < ws.size(); ++i) ws[0].merge(ws[i]);
  const DistinctWorker& w = ws[0];
  DistinctSummary out;
  out.rows = w.rows;
  out.absent = w.absent;
  out.distinct = w.set.size();
  if (out.distinct > 0) {
    out.factor = std::round(static_cast<double>(out.rows) / static_cast<double>(out.distinct) * 10) / 10;
  }
  if (list == ListValues::Yes) {
    std::vector<std::string_view> keys;
    keys.reserve(w.set.size());
    for (uint32_t e = 0; e < w.set.size(); ++e) keys.push_back(w.set.key(e));
    std::sort(keys.begin(), keys.end());
    out.values.reserve(keys.size());
    for (std::string_view k : keys) out.values.emplace_back(k);
  }
  return out;
}

}  // namespace drova::stat
