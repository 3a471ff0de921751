// Schema: every member path down to a depth, with its types, fill and variety.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "stat/keytable.h"
#include "stat/ops.h"
#include "stat/scan.h"
#include "stat/walk.h"

namespace drova::stat {

namespace {

using detail::Arena;
using detail::Hash64;
using detail::KeyTable;
using detail::Span;
using detail::VKind;

// The type names in byte order; a path's types are a bit set over them.
constexpr std::string_view kTypeOrder[] = {"array", "bool", "float", "int", "null", "object", "string"};

template <class V>
uint8_t typeBit(V v) {
  switch (v.kind()) {
    case VKind::Array: return 1U << 0;
    case VKind::Bool: return 1U << 1;
    case VKind::Number: return detail::IsIntegral(v) ? 1U << 3 : 1U << 2;
    case VKind::Null: return 1U << 4;
    case VKind::Object: return 1U << 5;
    case VKind::String: return 1U << 6;
  }
  return 0;
}

// The seen set of one path once it has grown past kSharedFrom texts, shared
// by every thread that meets the path: the cap is filled once rather than
// once per thread, and no run's set is merged into another's afterwards.
// It never holds much more than the cap, so its slots are allocated once,
// and threads find and add texts in them without a lock: a slot is a word
// that goes from 0 to the place of its text (with a tag of the hash in the
// bits a user-space address leaves free) by compare-and-swap, and a text is
// written out in full, its size first, before its place is published.
class SharedSeen {
 public:
  bool full() const { return full_.load(std::memory_order_relaxed); }
  // Threads that find the set not quite full may each add a text more: the
  // count is then cut to the cap.
  uint64_t size() const { return std::min<uint64_t>(added_.load(std::memory_order_relaxed), kSchemaSeenCap); }

  // Adds `key` unless it is there, copying it into `arena` (the caller's own).
  void insert(std::string_view key, uint64_t hash, Arena& arena) {
    const uint64_t tag = hash & kTagMask;
    const char* entry = nullptr;  // the copy of `key`, once made
    for (size_t i = static_cast<uint32_t>(hash) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      std::atomic_ref<uint64_t> slot(slots_[i]);
      uint64_t word = slot.load(std::memory_order_acquire);
      if (word == 0) {
        if (entry == nullptr) entry = copy(key, arena);
        const uint64_t mine = tag | reinterpret_cast<uintptr_t>(entry);
        if (slot.compare_exchange_strong(word, mine, std::memory_order_release, std::memory_order_acquire)) {
          if (added_.fetch_add(1, std::memory_order_relaxed) + 1 >= kSchemaSeenCap) {
            full_.store(true, std::memory_order_relaxed);
          }
          return;
        }
        // Another thread took the slot first: its text may be this one.
      }
      if ((word & kTagMask) == tag && detail::EqualBytes(textOf(word), key)) return;
    }
  }

  // The two reaches into memory of an insert, to be started ahead for a
  // batch of texts so that their cache misses overlap: the slot, then the
  // text a slot with the same tag points to.
  void prefetchSlot(uint64_t hash) const { __builtin_prefetch(&slots_[static_cast<uint32_t>(hash) & (kSlots - 1)]); }
  void prefetchText(uint64_t hash) {
    const uint64_t word =
        std::atomic_ref<uint64_t>(slots_[static_cast<uint32_t>(hash) & (kSlots - 1)]).load(std::memory_order_relaxed);
    if (word != 0 && (word & kTagMask) == (hash & kTagMask)) __builtin_prefetch(placeOf(word));
  }

  // Calls f(text) for every text; only once no thread adds any.
  template <class F>
  void forEach(F&& f) const {
    for (size_t i = 0; i < kSlots; ++i) {
      if (slots_[i] != 0) f(textOf(slots_[i]));
    }
  }

 private:
  // At most half full even when every thread adds a text past the cap.
  static constexpr size_t kSlots = size_t{1} << 18;
  static_assert(kSlots >= 2 * (kSchemaSeenCap + 64), "the shared set must not fill");
  static constexpr uint64_t kTagMask = 0xFFFF000000000000ULL;

  static const char* copy(std::string_view key, Arena& arena) {
    const char* at = arena.copySized(key);
    // The place goes into the low 48 bits of a slot's word.
    if ((reinterpret_cast<uintptr_t>(at) & kTagMask) != 0) throw std::bad_alloc();
    return at;
  }
  static const char* placeOf(uint64_t word) { return reinterpret_cast<const char*>(word & ~kTagMask); }
  static std::string_view textOf(uint64_t word) {
    const char* at = placeOf(word);
    uint32_t size = 0;
    std::memcpy(&size, at, sizeof size);
    return {at + sizeof size, size};
  }

  detail::BigArray<uint64_t> slots_ = detail::BigArray<uint64_t>(kSlots);  // zero-filled: all empty
  // Each on a line of its own: the threads write the count at every text
  // they add, and read whether the set is full at every text they meet.
  alignas(64) std::atomic<uint64_t> added_{0};
  alignas(64) std::atomic<bool> full_{false};
};

// Texts bound for shared sets, added together (as InsertBatch does for a
// thread's own tables): a lone lookup in a set larger than the cache waits
// for memory two times over.
class SharedBatch {
 public:
  static constexpr size_t kSize = 64;

  void add(SharedSeen* set, std::string_view key) {
    items_.push_back(Item{set, text_.size(), key.size(), Hash64(key)});
    text_.append(key);
  }
  bool full() const { return items_.size() >= kSize; }

  // Adds every text not yet in its set, copying new ones into `arena`.
  void flush(Arena& arena) {
    for (const Item& it : items_) it.set->prefetchSlot(it.hash);
    for (const Item& it : items_) it.set->prefetchText(it.hash);
    for (const Item& it : items_) {
      if (!it.set->full()) it.set->insert(std::string_view(text_).substr(it.offset, it.size), it.hash, arena);
    }
    items_.clear();
    text_.clear();
  }

 private:
  struct Item {
    SharedSeen* set;
    size_t offset;
    size_t size;
    uint64_t hash;
  };
  std::vector<Item> items_;
  std::string text_;
};

// The shared sets of a walk, one per path (named by its members' names).
class SharedSets {
 public:
  SharedSeen* get(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mu_);
    std::unique_ptr<SharedSeen>& set = sets_[path];
    if (set == nullptr) set = std::make_unique<SharedSeen>();
    return set.get();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<SharedSeen>> sets_;
};

// Whether a number's key text is also its JSON text, which then need not be
// made twice: integers below 10^15 in magnitude, and numbers with a fraction
// from 1e-4 to below 1e6 (both in their shortest plain form).
template <class V>
bool keyTextIsJSON(V v) {
  int64_t i = 0;
  if (v.integer(i)) return i < detail::kKeyIntegerLimit && i > -detail::kKeyIntegerLimit;
  const double d = v.number();
  const double a = std::fabs(d);
  return a >= 1e-4 && a < 1e6 && d != std::trunc(d);
}

// A size the canonical text of a value cannot be shorter than: a string's
// escapes only lengthen it, and a container holds at least its brackets.
template <class V>
size_t shortestText(V v) {
  switch (v.kind()) {
    case VKind::String: return v.string().size() + 2;
    case VKind::Bool: return v.boolean() ? 4 : 5;
    case VKind::Null: return 4;
    case VKind::Number: return 1;
    case VKind::Array:
    case VKind::Object: return 2;
  }
  return 1;
}

// The key texts of the numbers last met at a path, by their value. Records
// repeat a few numbers at a path (a port, a score of one decimal); one met
// again needs neither its text written nor its path's set looked into: it was
// added to the set (or the set was full) and offered as the example when its
// slot was filled.
struct NumberTexts {
  static constexpr size_t kSlots = 256;
  static constexpr size_t kMaxText = 21;
  struct Slot {
    uint64_t bits = 0;
    uint8_t form = 0;  // 0 empty, 1 an integer, 2 a double
    uint8_t size = 0;
    bool json = false;  // the text is the number's JSON too
    char text[kMaxText] = {};
  };
  Slot slots[kSlots];

  static size_t at(uint64_t bits) { return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 56); }
};

// A number as its slot knows it: the integer the text wrote, or the double.
template <class V>
uint8_t numberForm(V v, uint64_t& bits) {
  int64_t i = 0;
  if (v.integer(i)) {
    bits = static_cast<uint64_t>(i);
    return 1;
  }
  const double d = v.number();
  std::memcpy(&bits, &d, sizeof bits);
  return 2;
}

// The objects of scalar members met at a path, each by a key that spells
// its canonical text: its shape, then each member's value in the order of the
// text (a string's bytes, an integer or a double by its bits, a boolean,
// null). One met again by the same thread has had its text offered to the
// path's set and its members' texts to theirs, the examples taken as they
// were: its members need only be counted. A table of keys of up to
// kMaxKey bytes, two slots to a cache line.
class ObjectMemo {
 public:
  static constexpr size_t kMaxKey = 29;

  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // Whether `key` was met before; a new one is added while there is room,
  // and the table grows for it only when `may_grow`.
  bool met(std::string_view key, uint64_t hash, bool may_grow) {
    const uint16_t tag = tagOf(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.tag == 0) {
        if ((size_ + 1) * 2 > slots_.size() && !(may_grow && grow())) return false;  // full: met anew each time
        add(key, hash);
        return false;
      }
      if (s.tag == tag && s.size == key.size() && detail::EqualBytes(std::string_view(s.key, s.size), key)) return true;
    }
  }

  size_t bytes() const { return slots_.size() * sizeof(Slot); }

 private:
  struct Slot {
    uint16_t tag = 0;
    uint8_t size = 0;
    char key[kMaxKey] = {};
  };
  static_assert(sizeof(Slot) == 32, "two slots to a cache line");
  static constexpr size_t kFirstSlots = 256;
  static constexpr size_t kMaxSlots = size_t{1} << 17;  // 4 MiB

  static uint16_t tagOf(uint64_t hash) { return static_cast<uint16_t>(hash >> 48) | 1; }  // 0 is an empty slot

  void add(std::string_view key, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].tag != 0) i = (i + 1) & mask;
    Slot& s = slots_[i];
    s.tag = tagOf(hash);
    s.size = static_cast<uint8_t>(key.size());
    std::memcpy(s.key, key.data(), key.size());
    ++size_;
  }

  bool grow() {
    if (slots_.size() >= kMaxSlots) return false;
    detail::BigArray<Slot> old = std::move(slots_);
    slots_ = detail::BigArray<Slot>(old.size() * 2);
    size_ = 0;
    for (size_t j = 0; j < old.size(); ++j) {
      if (old[j].tag == 0) continue;
      // The tag keeps only the top of the hash, and the bottom picks the
      // slot: the key is hashed again.
      const std::string_view key(old[j].key, old[j].size);
      add(key, Hash64(key));
    }
    return true;
  }

  detail::BigArray<Slot> slots_ = detail::BigArray<Slot>(kFirstSlots);  // zero-filled: all empty
  size_t size_ = 0;
};

// One member path as met in records: a name under a parent node. A member
// name holding "." can spell the same path as nested members; such nodes are
// joined into one row at the end.
struct Node {
  uint32_t parent = 0;
  std::string name;
  uint64_t present = 0;
  uint8_t types = 0;
  KeyTable seen;  // until the path's set is shared
  SharedSeen* shared = nullptr;  // the path's set, once shared
  bool has_example = false;
  std::string example;
  std::unique_ptr<NumberTexts> numbers;  // once numbers are common here
  uint32_t numbers_met = 0;
  // The booleans met here (bit 0 false, bit 1 true): one met again is in
  // the set already, or the set was full, and the example is taken.
  uint8_t booleans = 0;
  // The member names of the last few kinds of object met here. Records
  // mostly repeat a shape met before (an optional member is there or not); an
  // object of the same names in the same order then needs neither sorting
  // nor a lookup of its children.
  struct Shape {
    std::string text;  // the names, one after another
    std::vector<std::pair<uint32_t, uint32_t>> names;  // where each name is in text, in the order of the object
    std::vector<uint32_t> order;   // places in the object, in byte order of names (of duplicates, the last)
    std::vector<uint32_t> child;   // the node of each in order; kUnknown until first needed
    std::string json;              // `"name":` of each in order, as an object's text has it
    std::vector<uint32_t> json_end;  // where each of those ends in json
    uint32_t serial = 0;           // which of the shapes learnt at its node it is
    // Each name, in the order of the object, as the first bytes of a name
    // read in place hold it (its size, then its bytes), with a mask of the
    // bytes that count; a name too long for that has no mask.
    struct Head {
      uint64_t word[2];
      uint64_t mask[2];
    };
    std::vector<Head> heads;
  };
  std::vector<Shape> shapes;  // at most kShapes
  uint32_t last_shape = 0;   // the one met last
  uint32_t next_out = 0;     // the one to give up for a new one when all are taken
  uint32_t shapes_learnt = 0;  // the serial of the last shape learnt
  // Objects met here, once one has come with every member known; dropped
  // when too few of them come again.
  std::unique_ptr<ObjectMemo> memo;
  bool memo_off = false;
  uint32_t memo_asked = 0;
  uint32_t memo_met = 0;
};

constexpr uint32_t kUnknown = UINT32_MAX;

// The kinds of value in an object's key, above the sizes of the strings:
// integers of one to eight bytes from kKindInteger on.
constexpr uint8_t kKindInteger = 0xF0;
constexpr uint8_t kKindDouble = 0xF8;
constexpr uint8_t kKindTrue = 0xF9;
constexpr uint8_t kKindFalse = 0xFA;
constexpr uint8_t kKindNull = 0xFB;
// What the object memos of one thread may take: their share of a quarter of
// the input, from kMemoLeast to kMemoMost, so that many threads over a small
// input stay well within its size.
constexpr size_t kMemoLeast = size_t{1} << 20;
constexpr size_t kMemoMost = size_t{32} << 20;

// A set this small stays in the cache, so its lookups need no batching.
constexpr size_t kSmallSet = 1024;
// A set this large is shared by the threads. Below, a thread's own set is
// smaller than a shared one, whose slots are allocated for the cap at once.
constexpr size_t kSharedFrom = 4096;

bool seenFull(const Node& n) {
  return n.shared != nullptr ? n.shared->full() : n.seen.size() >= kSchemaSeenCap;
}

uint64_t seenSize(const Node& n) {
  return n.shared != nullptr ? n.shared->size() : n.seen.size();
}

// The members of the objects being visited, one after another: each visit
// lists its object's members at the end and gives them back when done. A
// member is set in place rather than pushed: the list grows rarely, by hand.
template <class V>
struct MemberStack {
  std::vector<std::pair<std::string_view, V>> items;
  size_t used = 0;

  // Lists the members of `obj`; gives where they start.
  size_t list(V obj) {
    const size_t base = used;
    obj.forEachMember([&](std::string_view name, V value) {
      if (used == items.size()) items.resize(items.size() * 2 + 16);
      items[used++] = {name, value};
    });
    return base;
  }
};

struct SchemaWorker {
  // An object met at `id` whose members are all known scalars, waiting for
  // the end of the record to learn whether it was met before.
  template <class V>
  struct Deferred {
    uint32_t id;
    int level;
    V value;
    uint64_t hash;
    uint8_t key_size;
    uint8_t children;
    char key[ObjectMemo::kMaxKey + 9];  // room for a last piece of 9 bytes written whole
    uint32_t child[8];
  };

  // Per view: a worker reads records through either.
  std::vector<Deferred<json::RecordView>> deferred_records;
  std::vector<Deferred<detail::ValueView>> deferred_values;
  size_t deferred_count = 0;  // of the record walked, in the list of its view
  MemberStack<json::RecordView> members_records;
  MemberStack<detail::ValueView> members_values;
  template <class V>
  std::vector<Deferred<V>>& deferred() {
    if constexpr (std::is_same_v<V, json::RecordView>) {
      return deferred_records;
    } else {
      return deferred_values;
    }
  }
  template <class V>
  MemberStack<V>& members() {
    if constexpr (std::is_same_v<V, json::RecordView>) {
      return members_records;
    } else {
      return members_values;
    }
  }

  int depth = kDefaultSchemaDepth;
  uint64_t records = 0;
  // Node 0 stands for the record itself. A deque, so the tables of the nodes
  // stay where they are while a batch of insertions is pending.
  std::deque<Node> nodes = std::deque<Node>(1);
  std::vector<Node*> node_at = {&nodes.front()};  // by id: one load instead of the deque's two
  KeyTable children;  // parent id (4 bytes) + member name -> node id (by insertion order)
  std::vector<uint32_t> child_node;
  Arena arena;
  SharedSets* shared = nullptr;
  SharedBatch shared_batch;
  detail::InsertBatch batch;
  std::string key, buf;
  size_t number_nodes = 0;  // nodes with NumberTexts
  size_t memo_bytes = 0;    // of the nodes' object memos
  size_t memo_budget = kMemoMost;
  std::deque<std::string> level_bufs;  // a deque: references stay valid as it grows

  template <class V>
  void add(Span, V root) {
    ++records;
    if (root.kind() != VKind::Object) return;
    visit(0, root, 1, nullptr);
    settle<V>();
  }

  uint32_t childOf(uint32_t parent, std::string_view name) {
    key.resize(4);
    std::memcpy(key.data(), &parent, 4);
    key.append(name);
    const auto [id, added] = children.insert(key, Hash64(key), arena);
    if (added) {
      child_node.push_back(static_cast<uint32_t>(nodes.size()));
      Node n;
      n.parent = parent;
      n.name = std::string(name);
      nodes.push_back(std::move(n));
      node_at.push_back(&nodes.back());
    }
    return child_node[id];
  }

  // Visits the members of an object at `level`. When `json` is given, the
  // object's canonical JSON is appended to it on the way: an object's key text
  // is built from its members as they are visited, so each object is listed
  // and sorted once. When `bound` is given instead, a size the object's text
  // cannot be shorter than is added to it.
  template <class V>
  void visit(uint32_t parent, V obj, int level, std::string* json, size_t* bound = nullptr) {
    MemberStack<V>& st = members<V>();
    const size_t base = st.list(obj);
    const size_t count = st.used - base;
    // In a deque: the reference survives nodes added below, which never add
    // a shape to this node.
    Node::Shape& sh = shapeOf(*node_at[parent], st.items.data() + base, count);
    if (json != nullptr) json->push_back('{');
    if (bound != nullptr) *bound += 2 + sh.json.size() + (sh.order.empty() ? 0 : sh.order.size() - 1);
    for (size_t k = 0; k < sh.order.size(); ++k) {
      const auto [name, value] = st.items[base + sh.order[k]];  // a copy: the list grows below
      if (json != nullptr) {
        if (k > 0) json->push_back(',');
        const uint32_t from = k > 0 ? sh.json_end[k - 1] : 0;
        json->append(sh.json.data() + from, sh.json_end[k] - from);
      }
      if (bound != nullptr) *bound += shortestText(value);
      if (sh.child[k] == kUnknown) sh.child[k] = childOf(parent, name);
      member(sh.child[k], value, level, json);
    }
    if (json != nullptr) json->push_back('}');
    st.used = base;
  }

  // The shape of these members at `node`: one met before, or learnt now.
  template <class Member>
  static Node::Shape& shapeOf(Node& node, const Member* list, size_t count) {
    constexpr uint32_t kShapes = 4;
    if (!node.shapes.empty() && sameNames(node.shapes[node.last_shape], list, count)) {
      return node.shapes[node.last_shape];
    }
    for (uint32_t i = 0; i < node.shapes.size(); ++i) {
      if (i != node.last_shape && sameNames(node.shapes[i], list, count)) {
        node.last_shape = i;
        return node.shapes[i];
      }
    }
    if (node.shapes.size() < kShapes) {
      node.shapes.emplace_back();
      node.last_shape = static_cast<uint32_t>(node.shapes.size() - 1);
    } else {
      node.last_shape = node.next_out;
      node.next_out = (node.next_out + 1) % kShapes;
    }
    Node::Shape& sh = node.shapes[node.last_shape];
    learn(sh, list, count);
    sh.serial = ++node.shapes_learnt;
    return sh;
  }

  template <class Member>
  static bool sameNames(const Node::Shape& sh, const Member* list, size_t count) {
    if (sh.names.size() != count) return false;
    if constexpr (std::is_same_v<typename Member::second_type, json::RecordView>) {
      // The names' heads compared together, with one test at the end.
      uint64_t diff = 0;
      for (size_t i = 0; i < count; ++i) {
        const Node::Shape::Head& h = sh.heads[i];
        if (h.mask[0] != 0) {
          diff |= headDiff(h, list[i].first);
        } else if (!sameText(sh, i, list[i].first)) {
          return false;
        }
      }
      return diff == 0;
    } else {
      for (size_t i = 0; i < count; ++i) {
        if (!sameText(sh, i, list[i].first)) return false;
      }
      return true;
    }
  }

  // Whether `name` is the shape's name `i`, read through view V.
  template <class V>
  [[gnu::always_inline]] static bool sameName(const Node::Shape& sh, size_t i, std::string_view name) {
    if constexpr (std::is_same_v<V, json::RecordView>) {
      const Node::Shape::Head& h = sh.heads[i];
      if (h.mask[0] != 0) return headDiff(h, name) == 0;
    }
    return sameText(sh, i, name);
  }

  static bool sameText(const Node::Shape& sh, size_t i, std::string_view name) {
    const auto [at, size] = sh.names[i];
    return detail::EqualBytes(std::string_view(sh.text).substr(at, size), name);
  }

  // Zero when a name read in place has the head `h`.
  [[gnu::always_inline]] static uint64_t headDiff(const Node::Shape::Head& h, std::string_view name) {
    char bytes[json::RecordView::kHeadBytes];
    json::RecordView::head(name, bytes);
    uint64_t w[2];
    std::memcpy(w, bytes, sizeof w);
    return ((w[0] ^ h.word[0]) & h.mask[0]) | ((w[1] ^ h.word[1]) & h.mask[1]);
  }

  // Takes the names of `list` as the shape: their byte order (a stable sort,
  // so the last of equal names is the last in the object) and, later, their
  // nodes.
  template <class Member>
  static void learn(Node::Shape& sh, const Member* list, size_t count) {
    sh.text.clear();
    sh.names.clear();
    sh.heads.clear();
    for (size_t i = 0; i < count; ++i) {
      const std::string_view name = list[i].first;
      const auto size = static_cast<uint32_t>(name.size());
      sh.names.emplace_back(static_cast<uint32_t>(sh.text.size()), size);
      sh.text.append(name);
      Node::Shape::Head h{};
      if (sizeof size + name.size() <= json::RecordView::kHeadBytes) {
        char bytes[json::RecordView::kHeadBytes] = {};
        char mask[json::RecordView::kHeadBytes] = {};
        std::memcpy(bytes, &size, sizeof size);
        std::memcpy(bytes + sizeof size, name.data(), name.size());
        std::memset(mask, 0xFF, sizeof size + name.size());
        std::memcpy(h.word, bytes, sizeof h.word);
        std::memcpy(h.mask, mask, sizeof h.mask);
      }
      sh.heads.push_back(h);
    }
    std::vector<uint32_t>& order = sh.order;  // sorted in place, then the earlier of equal names dropped
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    auto less = [&](uint32_t a, uint32_t b) { return detail::LessBytes(list[a].first, list[b].first); };
    if (count <= 16) {
      for (size_t i = 1; i < count; ++i) {  // an insertion sort: stable, and quick for a few
        const uint32_t item = order[i];
        size_t j = i;
        for (; j > 0 && less(item, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = item;
      }
    } else {
      std::stable_sort(order.begin(), order.end(), less);
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i + 1 < count && detail::EqualBytes(list[order[i + 1]].first, list[order[i]].first)) continue;
      order[kept++] = order[i];
    }
    order.resize(kept);
    sh.child.assign(kept, kUnknown);
    sh.json.clear();
    sh.json_end.clear();
    for (size_t k = 0; k < kept; ++k) {
      detail::AppendString(sh.json, list[order[k]].first);
      sh.json.push_back(':');
      sh.json_end.push_back(static_cast<uint32_t>(sh.json.size()));
    }
  }

  // One member's value: counted at its node, written to `json` when given,
  // and entered when it is an object above the depth.
  template <class V>
  void member(uint32_t id, V value, int level, std::string* json) {
    Node& n = *node_at[id];  // in a deque: the reference survives nodes added below
    ++n.present;
    n.types |= typeBit(value);
    const VKind kind = value.kind();
    // An object or array whose text no object around it wants may be one
    // met before: its key is looked for once the record is walked, the
    // memory it needs requested now. (An array has nothing to visit: its key
    // is looked for only while its text is wanted.)
    if (json == nullptr && !n.memo_off &&
        ((kind == VKind::Object && level < depth) || (kind == VKind::Array && (!seenFull(n) || !n.has_example))) &&
        defer(id, n, value, level)) {
      return;
    }
    offer(id, n, value, kind, level, json);
  }

  // The rest of member(): the value's key text to the node's set and example,
  // and its members visited.
  template <class V>
  [[gnu::always_inline]] void offer(uint32_t id, Node& n, V value, VKind kind, int level, std::string* json) {
    NumberTexts* numbers = nullptr;
    uint64_t bits = 0;
    uint8_t form = 0;
    if (kind == VKind::Number && (numbers = numberTexts(n)) != nullptr) {
      form = numberForm(value, bits);
      const NumberTexts::Slot& s = numbers->slots[NumberTexts::at(bits)];
      if (s.form == form && s.bits == bits) {
        if (json != nullptr) {
          if (s.json) {
            json->append(s.text, s.size);
          } else {
            detail::WriteJSON(*json, value);
          }
        }
        return;
      }
    }
    uint8_t boolean = 0;
    if (kind == VKind::Bool) {
      boolean = value.boolean() ? 2 : 1;
      if ((n.booleans & boolean) != 0) {
        if (json != nullptr) json->append(boolean == 2 ? std::string_view("true") : std::string_view("false"));
        return;
      }
    }
    const bool want_seen = !seenFull(n);
    const bool want_key = want_seen || !n.has_example;
    std::string_view k;
    if (kind == VKind::Object && level < depth) {
      // The object's text is wanted here or by an object around it. Where
      // only an example is still wanted, the text is built only when it may
      // be short enough to be one: objects mostly are not.
      std::string* out = json;
      const bool example_only = out == nullptr && !want_seen && !n.has_example;
      if (out == nullptr && want_key && !example_only) {
        out = &levelBuf(level);
        out->clear();
      }
      const size_t mark = out != nullptr ? out->size() : 0;
      size_t bound = 0;
      visit(id, value, level + 1, out, example_only ? &bound : nullptr);
      if (example_only) {
        if (bound <= kExampleMaxBytes) {
          std::string& text = levelBuf(level);
          text.clear();
          detail::WriteJSON(text, value);
          k = text;
        }
      } else if (want_key) {
        k = std::string_view(*out).substr(mark);
      }
    } else if (kind == VKind::String) {
      const std::string_view text = value.string();  // its own key text
      if (json != nullptr) detail::AppendString(*json, text);
      if (want_key) k = text;
    } else if (json != nullptr && want_key && kind == VKind::Number && keyTextIsJSON(value)) {
      k = detail::KeyText(value, buf);  // one number text serves both
      json->append(k);
    } else if (json != nullptr) {
      const size_t mark = json->size();
      detail::WriteJSON(*json, value);
      if (want_key) {
        k = kind == VKind::Array || kind == VKind::Object ? std::string_view(*json).substr(mark)
                                                         : detail::KeyText(value, buf);
      }
    } else if (want_key) {
      // Only an example is still wanted: a text past its limit can stop early.
      k = want_seen ? detail::KeyText(value, buf) : detail::KeyTextUpTo(value, buf, kExampleMaxBytes);
    }
    if (k.empty()) return;
    if (want_seen) {
      if (n.shared == nullptr && n.seen.size() >= kSharedFrom) share(n, id);
      if (n.shared != nullptr) {
        shared_batch.add(n.shared, k);
        if (shared_batch.full()) shared_batch.flush(arena);
      } else if (n.seen.size() < kSmallSet) {
        n.seen.insert(k, Hash64(k), arena);  // in cache: batching would only cost
      } else {
        batch.add(&n.seen, id, k, kSchemaSeenCap);
        if (batch.full()) flushOwn();
      }
    }
    if (!n.has_example && k.size() <= kExampleMaxBytes) {
      n.has_example = true;
      n.example = std::string(k);
    }
    n.booleans |= boolean;
    if (numbers != nullptr && k.size() <= NumberTexts::kMaxText) {
      NumberTexts::Slot& s = numbers->slots[NumberTexts::at(bits)];
      s.bits = bits;
      s.form = form;
      s.size = static_cast<uint8_t>(k.size());
      s.json = keyTextIsJSON(value);
      std::memcpy(s.text, k.data(), k.size());
    }
  }

  // Takes the key of an object (or array) of scalars, when it has one, for
  // settle() to look up; false leaves the value to be offered now. An
  // object's key is its shape's serial, then its members' values in the
  // order of its text, duplicates included: the shape tells which of them
  // its canonical text holds, and in which order.
  template <class V>
  bool defer(uint32_t id, Node& n, V value, int level) {
    std::vector<Deferred<V>>& list = deferred<V>();
    if (deferred_count == list.size()) list.resize(list.size() * 2 + 8);
    Deferred<V>& d = list[deferred_count];  // taken only when the key is complete
    d.children = 0;
    size_t size = 0;
    if (value.kind() == VKind::Array) {
      const uint16_t serial = 0;  // an object's is its shape's, from 1
      std::memcpy(d.key, &serial, sizeof serial);
      size = sizeof serial;
      bool fits = true;
      value.forEachElement([&](V e) { fits = fits && putValue(d.key, size, e); });
      if (!fits) {
        tally(n, false);
        return false;
      }
    } else {
      // The shape met last here is tried first, then the others kept; a new
      // one is learnt as visit() learns it.
      if (n.shapes.empty()) return false;
      Match m = keyOf(n.shapes[n.last_shape], value, d.key, size);
      for (uint32_t i = 0; m == Match::kOtherNames && i < n.shapes.size(); ++i) {
        if (i == n.last_shape) continue;
        m = keyOf(n.shapes[i], value, d.key, size);
        if (m != Match::kOtherNames) n.last_shape = i;
      }
      if (m == Match::kOtherNames) {
        MemberStack<V>& st = members<V>();
        const size_t base = st.list(value);
        shapeOf(n, st.items.data() + base, st.used - base);
        st.used = base;
        m = keyOf(n.shapes[n.last_shape], value, d.key, size);
      }
      const Node::Shape& sh = n.shapes[n.last_shape];
      if (m != Match::kKey || sh.order.size() > std::size(d.child)) {
        tally(n, false);
        return false;
      }
      for (size_t k = 0; k < sh.order.size(); ++k) {
        if (sh.child[k] == kUnknown) return false;
        d.child[k] = sh.child[k];
      }
      d.children = static_cast<uint8_t>(sh.order.size());
    }
    if (n.memo == nullptr) {
      if (memo_bytes >= memo_budget) {
        n.memo_off = true;
        return false;
      }
      n.memo = std::make_unique<ObjectMemo>();
      memo_bytes += n.memo->bytes();
    }
    d.id = id;
    d.level = level;
    d.value = value;
    d.key_size = static_cast<uint8_t>(size);
    d.hash = Hash64(std::string_view(d.key, size));
    n.memo->prefetch(d.hash);
    ++deferred_count;
    return true;
  }

  enum class Match { kKey, kOtherNames, kNoKey };

  // The key of `obj` by `sh`, into `out` (its size in `size`): kOtherNames
  // when its names are not the shape's, kNoKey when a value has no key or
  // the key is too long.
  template <class V>
  static Match keyOf(const Node::Shape& sh, V obj, char* out, size_t& size) {
    if (sh.serial > UINT16_MAX) return Match::kNoKey;  // shapes come and go here
    const auto serial = static_cast<uint16_t>(sh.serial);
    std::memcpy(out, &serial, sizeof serial);
    size = sizeof serial;
    size_t i = 0;
    Match m = Match::kKey;
    obj.forEachMember([&](std::string_view name, V value) {
      if (m == Match::kOtherNames) return;
      if (i == sh.names.size() || !sameName<V>(sh, i, name)) {
        m = Match::kOtherNames;
        return;
      }
      ++i;
      if (m == Match::kKey && !putValue(out, size, value)) m = Match::kNoKey;
    });
    return m == Match::kKey && i != sh.names.size() ? Match::kOtherNames : m;
  }

  // Appends a scalar's part of a key: its kind, then its bytes (a string's
  // size, below the first kind, and bytes; an integer's low bytes, as many
  // as it needs signed, their count in its kind; a double's bits). False for
  // a container, or when the key would grow past kMaxKey. Pieces are
  // written by moves of fixed sizes: the key has room past its end for them.
  template <class V>
  [[gnu::always_inline]] static bool putValue(char* out, size_t& size, V v) {
    switch (v.kind()) {
      case VKind::String: {
        const std::string_view s = v.string();
        if (size + 1 + s.size() > ObjectMemo::kMaxKey) return false;
        out[size] = static_cast<char>(s.size());
        detail::CopyBytes(out + size + 1, s.data(), s.size());
        size += 1 + s.size();
        return true;
      }
      case VKind::Number: {
        uint64_t bits = 0;
        size_t width = sizeof bits;
        char kind = static_cast<char>(kKindDouble);
        if (numberForm(v, bits) == 1) {
          const auto i = static_cast<int64_t>(bits);
          const auto magnitude = static_cast<uint64_t>(i ^ (i >> 63));  // its bits but the sign's
          width = magnitude == 0 ? 1 : (64 - static_cast<size_t>(__builtin_clzll(magnitude)) + 8) / 8;
          kind = static_cast<char>(kKindInteger + width - 1);
        }
        if (size + 1 + width > ObjectMemo::kMaxKey) return false;
        out[size] = kind;
        std::memcpy(out + size + 1, &bits, sizeof bits);
        size += 1 + width;
        return true;
      }
      case VKind::Bool:
      case VKind::Null:
        if (size + 1 > ObjectMemo::kMaxKey) return false;
        out[size++] = static_cast<char>(v.kind() == VKind::Null ? kKindNull : v.boolean() ? kKindTrue : kKindFalse);
        return true;
      case VKind::Array:
      case VKind::Object: return false;
    }
    return false;
  }

  // The objects deferred while the record was walked: one met before has
  // only its members counted; a new one is offered as it would have been.
  template <class V>
  void settle() {
    std::vector<Deferred<V>>& list = deferred<V>();
    const size_t count = deferred_count;
    deferred_count = 0;  // offering a value defers nothing: its text is wanted
    for (size_t i = 0; i < count; ++i) {
      const Deferred<V>& d = list[i];
      Node& n = *node_at[d.id];
      const size_t before = n.memo->bytes();
      const bool met = n.memo->met(std::string_view(d.key, d.key_size), d.hash, memo_bytes < memo_budget);
      memo_bytes += n.memo->bytes() - before;
      if (met) {
        for (uint8_t k = 0; k < d.children; ++k) ++node_at[d.child[k]]->present;
      } else {
        offer(d.id, n, d.value, d.value.kind(), d.level, nullptr);
      }
      tally(n, met);
    }
  }

  // Counts a lookup of the node's memo, and drops the memo when in the last
  // stretch of lookups too few objects came again to pay for it.
  void tally(Node& n, bool met) {
    constexpr uint32_t kStretch = 65536;
    ++n.memo_asked;
    n.memo_met += met ? 1 : 0;
    if (n.memo_asked < kStretch) return;
    if (n.memo_met < kStretch / 4) {
      n.memo_off = true;
      if (n.memo != nullptr) memo_bytes -= n.memo->bytes();
      n.memo.reset();
    }
    n.memo_asked = n.memo_met = 0;
  }

  // The number texts of a node where numbers are common, within a bound on
  // their memory for streams of many numeric paths.
  NumberTexts* numberTexts(Node& n) {
    if (n.numbers != nullptr) return n.numbers.get();
    constexpr uint32_t kCommon = 64;
    constexpr size_t kMaxNodes = 256;  // 8 KiB each
    if (++n.numbers_met < kCommon || number_nodes >= kMaxNodes) return nullptr;
    n.numbers = std::make_unique<NumberTexts>();
    ++number_nodes;
    return n.numbers.get();
  }

  // A buffer per level for the texts of objects nobody around them needs.
  std::string& levelBuf(int level) {
    const auto i = static_cast<size_t>(level);
    if (level_bufs.size() <= i) level_bufs.resize(i + 1);
    return level_bufs[i];
  }

  // At the end of the walk.
  void finish() {
    flushOwn();
    shared_batch.flush(arena);
  }

  void flushOwn() {
    batch.flush(arena, [](uint32_t, uint32_t, bool) {});
  }

  // Moves a node's texts to the set its path shares with the other threads.
  void share(Node& n, uint32_t id) {
    flushOwn();  // texts still bound for the node's own set go with the others
    std::vector<uint32_t> chain;
    for (uint32_t i = id; i != 0; i = nodes[i].parent) chain.push_back(i);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::string& name = nodes[*it].name;
      const auto size = static_cast<uint32_t>(name.size());
      path.append(reinterpret_cast<const char*>(&size), sizeof size);
      path.append(name);
    }
    n.shared = shared->get(path);
    for (uint32_t e = 0; e < n.seen.size() && !n.shared->full(); ++e) n.shared->insert(n.seen.key(e), n.seen.hash(e), arena);
    n.seen = KeyTable();
  }

  // Adds a later run: its nodes come after the ones known here. The seen
  // sets, the bulk of the work, are merged on up to `threads` threads: each
  // node's set is its own.
  void merge(SchemaWorker& later, unsigned threads) {
    arena.adopt(std::move(later.arena));  // later's keys are kept where they are
    records += later.records;
    std::vector<uint32_t> ids(later.nodes.size(), 0);
    std::vector<std::pair<Node*, const Node*>> sets;
    size_t keys = 0;
    for (uint32_t i = 1; i < later.nodes.size(); ++i) {
      Node& from = later.nodes[i];
      ids[i] = childOf(ids[from.parent], from.name);
      Node& into = nodes[ids[i]];
      absorbCounts(into, from);
      if (into.shared != nullptr || from.shared != nullptr) {
        absorbShared(into, ids[i], from);  // mostly the same set already
      } else if (from.seen.size() > 0 && into.seen.size() < kSchemaSeenCap) {
        sets.emplace_back(&into, &from);
        keys += from.seen.size();
      }
    }
    constexpr size_t kParallelKeys = 8192;  // below this, a thread costs more than it saves
    if (threads < 2 || keys < kParallelKeys) {
      for (const auto& [into, from] : sets) absorbSeen(*into, *from, batch);
      return;
    }
    // The largest sets first, each to the thread with the least so far.
    std::sort(sets.begin(), sets.end(),
              [](const auto& a, const auto& b) { return a.second->seen.size() > b.second->seen.size(); });
    std::vector<std::vector<std::pair<Node*, const Node*>>> share(threads);
    std::vector<size_t> load(threads, 0);
    for (const auto& task : sets) {
      const size_t t = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      share[t].push_back(task);
      load[t] += task.second->seen.size();
    }
    std::atomic<bool> out_of_memory{false};
    const detail::Spread spread;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
      helpers.emplace_back([&, t] {
        spread.place(t);
        try {
          detail::InsertBatch own;
          for (const auto& [into, from] : share[t]) absorbSeen(*into, *from, own);
        } catch (const std::bad_alloc&) {
          out_of_memory.store(true);
        }
      });
    }
    try {
      for (const auto& [into, from] : share[0]) absorbSeen(*into, *from, batch);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
    }
    for (std::thread& h : helpers) h.join();
    if (out_of_memory.load()) throw std::bad_alloc();
  }

  // Adds the counts of `from`, which was met after `into` (node `id`).
  void absorb(Node& into, uint32_t id, const Node& from) {
    absorbCounts(into, from);
    if (into.shared != nullptr || from.shared != nullptr) {
      absorbShared(into, id, from);
    } else {
      absorbSeen(into, from, batch);
    }
  }

  // Adds the texts of `from` when either set is shared: `into` shares its
  // path's set from then on.
  void absorbShared(Node& into, uint32_t id, const Node& from) {
    if (into.shared == nullptr) share(into, id);
    if (into.shared == from.shared) return;
    SharedSeen& to = *into.shared;
    if (from.shared != nullptr) {
      from.shared->forEach([&](std::string_view text) {
        if (!to.full()) to.insert(text, Hash64(text), arena);
      });
    } else {
      for (uint32_t e = 0; e < from.seen.size() && !to.full(); ++e) to.insert(from.seen.key(e), from.seen.hash(e), arena);
    }
  }

  static void absorbCounts(Node& into, const Node& from) {
    into.present += from.present;
    into.types |= from.types;
    if (!into.has_example && from.has_example) {
      into.has_example = true;
      into.example = from.example;
    }
  }

  // Only the size of the seen set is reported: min(cap, distinct texts),
  // whichever texts fill it. The keys of `from` stay where they are.
  static void absorbSeen(Node& into, const Node& from, detail::InsertBatch& batch) {
    Arena unused;  // kept keys are never copied
    auto flush = [&] { batch.flush(unused, [](uint32_t, uint32_t, bool) {}); };
    for (uint32_t e = 0; e < from.seen.size() && into.seen.size() < kSchemaSeenCap; ++e) {
      batch.addKept(&into.seen, 0, from.seen.key(e), from.seen.hash(e), kSchemaSeenCap);
      if (batch.full()) flush();
    }
    flush();
  }
};

std::string typesText(uint8_t bits) {
  std::string out;
  for (size_t i = 0; i < std::size(kTypeOrder); ++i) {
    if ((bits & (1U << i)) == 0) continue;
    if (!out.empty()) out.push_back('|');
    out.append(kTypeOrder[i]);
  }
  return out;
}

}  // namespace

Result<std::vector<Field>> Schema(const Stream& s, int depth) {
  SharedSets shared;
  const detail::StreamData& data = detail::StreamAccess::get(s);
  const size_t memo_budget = std::clamp(data.bytes.size() / 4 / detail::RunCount(data), kMemoLeast, kMemoMost);
  auto workers = detail::Walk<SchemaWorker>(data, [&](size_t) {
    SchemaWorker w;
    w.depth = depth;
    w.shared = &shared;
    w.memo_budget = memo_budget;
    return w;
  });
  if (!workers) return std::move(workers).error();
  std::vector<SchemaWorker>& ws = *workers;
  for (size_t i = 1; i < ws.size(); ++i) ws[0].merge(ws[i], static_cast<unsigned>(ws.size()));
  SchemaWorker& w = ws[0];

  // Name every node by its dotted path; nodes that spell the same path share
  // a row, the first of them in the order met giving the example.
  std::vector<std::string> paths(w.nodes.size());
  std::map<std::string_view, uint32_t> row_of;
  std::vector<uint32_t> rows;
  for (uint32_t i = 1; i < w.nodes.size(); ++i) {
    const Node& n = w.nodes[i];
    paths[i] = n.parent == 0 ? n.name : paths[n.parent] + "." + n.name;
    auto [it, added] = row_of.emplace(paths[i], i);
    if (added) {
      rows.push_back(i);
    } else {
      w.absorb(w.nodes[it->second], it->second, n);
    }
  }
  std::vector<Field> out;
  out.reserve(rows.size());
  for (uint32_t i : rows) {
    const Node& n = w.nodes[i];
    Field f;
    f.path = paths[i];
    f.types = typesText(n.types);
    f.present = n.present;
    if (w.records > 0) {
      f.fill = std::round(static_cast<double>(n.present) / static_cast<double>(w.records) * 1000) / 10;
    }
    f.distinct = seenSize(n);
    f.example = n.example;
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(), [](const Field& a, const Field& b) {
    if (a.present != b.present) return a.present > b.present;
    return a.path < b.path;
  });
  return out;
}

}  // namespace drova::stat
