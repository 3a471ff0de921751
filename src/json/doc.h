#pragma once

// Doc: a JSON document read into one flat array of nodes, for decoding fixed
// records field by field without building a Value (and its maps and strings)
// for every node. The program reads its embedded manifest this way at every
// start, so the reader has its own parser for ordinary documents and leaves
// the rest (invalid UTF-8, lone surrogate escapes, numbers out of range,
// errors) to Parse: a Doc always holds what Parse would give, and fails with
// Parse's error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errs/result.h"
#include "json/value.h"

namespace drova::json {

class Doc;

// Node is one value of a Doc: cheap to copy, valid while its Doc lives. A
// default Node is absent, which is what a lookup of a missing member gives.
class Node {
 public:
  Node() = default;

  bool present() const { return doc_ != nullptr; }
  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Accessors expect the type; check it first.
  bool asBool() const;
  double asNumber() const;
  std::string_view asString() const;

  // Visits the elements of an array in order: fn(Node).
  template <class Fn>
  void forEachElement(Fn&& fn) const;
  // Visits the members of an object as fn(std::string_view name, Node value):
  // in the order of the text with every duplicate, or, for a document that
  // Parse had to read, sorted by name with the last duplicate only.
  template <class Fn>
  void forEachMember(Fn&& fn) const;

  // The member `key` of an object the way FindFold finds it in the Value
  // Parse gives: the last member named exactly `key`, else the member whose
  // name comes first in byte order among those equal to `key` without regard
  // to ASCII letter case (the last of its duplicates). Absent when there is
  // none or this is no object.
  Node findFold(std::string_view key) const;
  // findFold of each of `keys` at once, into `out` (of the same size): one
  // walk over the members instead of one per key. The keys must differ from
  // each other without regard to case.
  void findFoldEach(std::span<const std::string_view> keys, std::span<Node> out) const;

  // The node as a Value, exactly as Parse gives it.
  Value toValue() const;

 private:
  friend class Doc;
  Node(const Doc* doc, uint32_t index) : doc_(doc), index_(index) {}
  uint32_t end() const;  // the index after this node's last descendant

  const Doc* doc_ = nullptr;
  uint32_t index_ = 0;
};

class Doc {
 public:
  // Parse reads one JSON document as json::Parse does, with the same values
  // and the same errors. `text` must outlive the Doc.
  static Result<Doc> Parse(std::string_view text);
  // ReadOrdinary reads `text` with the reader's own parser only: it gives
  // the Doc Parse would give, or nothing for a document that only Parse may
  // decide (invalid UTF-8, lone surrogates, extreme numbers, deep nesting,
  // errors). `text` must outlive the Doc.
  static std::optional<Doc> ReadOrdinary(std::string_view text);

  Node root() const { return Node(this, 0); }

  Doc(Doc&&) = default;
  Doc& operator=(Doc&&) = default;
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

 private:
  friend class Node;
  friend class DocReader;
  Doc() = default;

  // One node in document order. A container is followed by its contents (an
  // object's as name, value, name, value, ...) and `end` is the index after
  // its last descendant; a scalar's `end` is its own index plus one. `bits`
  // holds a number's double, a bool as 0 or 1, and a string's offset (in the
  // text, or in `arena_` when `in_arena`) in the high and its length in the
  // low 32 bits.
  struct Entry {
    uint8_t type = 0;
    bool in_arena = false;
    uint32_t end = 0;
    uint64_t bits = 0;
  };

  void addValue(const Value& v);
  void addString(std::string_view s);
  std::string_view stringAt(const Entry& e) const;

  std::string_view text_;
  std::string arena_;  // strings with escapes, and every string of a Value read back
  std::vector<Entry> entries_;
};

inline std::string_view Doc::stringAt(const Entry& e) const {
  const char* base = e.in_arena ? arena_.data() : text_.data();
  return std::string_view(base + (e.bits >> 32), static_cast<size_t>(e.bits & 0xFFFFFFFFu));
}

inline Type Node::type() const { return static_cast<Type>(doc_->entries_[index_].type); }
inline uint32_t Node::end() const { return doc_->entries_[index_].end; }
inline bool Node::asBool() const { return doc_->entries_[index_].bits != 0; }
inline std::string_view Node::asString() const {
  return doc_->stringAt(doc_->entries_[index_]);
}

template <class Fn>
void Node::forEachElement(Fn&& fn) const {
  if (!isArray()) return;
  for (uint32_t i = index_ + 1, last = end(); i < last; i = doc_->entries_[i].end) {
    fn(Node(doc_, i));
  }
}

template <class Fn>
void Node::forEachMember(Fn&& fn) const {
  if (!isObject()) return;
  for (uint32_t i = index_ + 1, last = end(); i < last;) {
    const uint32_t value = i + 1;
    fn(doc_->stringAt(doc_->entries_[i]), Node(doc_, value));
    i = doc_->entries_[value].end;
  }
}

}  // namespace drova::json
