#pragma once

// Private to the stat folder: the two views the operations read a record
// through. A record the fast parser reads is read in place
// (json::RecordView); the rare record that only the general JSON reader
// accepts (a -0, an integer beyond 64 bits, a lone surrogate escape) is read
// from its json::Value (ValueView). The operations are templates over the
// view, so both give the same answers by construction.

#include <cstdint>
#include <string_view>

#include "json/record.h"
#include "json/value.h"
#include "stat/bytes.h"

namespace drova::stat::detail {

// The kinds of JSON value, as both views name them.
using VKind = json::Type;

class ValueView {
 public:
  // json::Object is a sorted map: one member per name, in byte order.
  static constexpr bool kMembersSortedUnique = true;

  ValueView() = default;
  explicit ValueView(const json::Value* v) : v_(v) {}

  VKind kind() const { return v_->type(); }
  bool boolean() const { return v_->asBool(); }
  double number() const { return v_->asNumber(); }
  bool integer(int64_t&) const { return false; }
  std::string_view string() const { return v_->asString(); }

  template <class F>
  void forEachElement(F&& f) const {
    for (const json::Value& c : v_->asArray()) f(ValueView(&c));
  }

  template <class F>
  void forEachMember(F&& f) const {
    for (const auto& [name, value] : v_->asObject()) f(std::string_view(name), ValueView(&value));
  }

  bool member(std::string_view name, ValueView& out) const {
    const json::Value* m = v_->find(name);
    if (m == nullptr) return false;
    out = ValueView(m);
    return true;
  }

  bool element(uint64_t index, ValueView& out) const {
    const json::Array& a = v_->asArray();
    if (index >= a.size()) return false;
    out = ValueView(&a[static_cast<size_t>(index)]);
    return true;
  }

  bool emptyContainer() const { return v_->isArray() ? v_->asArray().empty() : v_->asObject().empty(); }

  const json::Value& value() const { return *v_; }

 private:
  const json::Value* v_ = nullptr;
};

}  // namespace drova::stat::detail
