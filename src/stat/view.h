#pragma once

// Private to the stat folder: the two views the operations read a record
// through. A record decoded by the fast parser is read in place from the
// parser's tape (DomView); the rare record that only the general JSON reader
// accepts (a -0, an integer beyond 64 bits, a lone surrogate escape) is read
// from its json::Value (ValueView). The operations are templates over the
// view, so both give the same answers by construction.

#include <simdjson.h>

#include <cstdint>
#include <string_view>

#include "json/value.h"
#include "stat/bytes.h"

namespace drova::stat::detail {

enum class VKind : uint8_t { Null, Bool, Number, String, Array, Object };

class DomView {
 public:
  // Members are read in the order of the text, duplicates included.
  static constexpr bool kMembersSortedUnique = false;

  DomView() = default;
  explicit DomView(simdjson::dom::element e) : e_(e) {}

  [[gnu::always_inline]] VKind kind() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::ARRAY: return VKind::Array;
      case simdjson::dom::element_type::OBJECT: return VKind::Object;
      case simdjson::dom::element_type::INT64:
      case simdjson::dom::element_type::UINT64:
      case simdjson::dom::element_type::DOUBLE: return VKind::Number;
      case simdjson::dom::element_type::STRING: return VKind::String;
      case simdjson::dom::element_type::BOOL: return VKind::Bool;
      case simdjson::dom::element_type::NULL_VALUE: return VKind::Null;
    }
    return VKind::Null;
  }

  bool boolean() const { return e_.get_bool().value_unsafe(); }

  double number() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::INT64: return static_cast<double>(e_.get_int64().value_unsafe());
      case simdjson::dom::element_type::UINT64: return static_cast<double>(e_.get_uint64().value_unsafe());
      default: return e_.get_double().value_unsafe();
    }
  }

  // The number as a 64-bit integer when the text wrote it as one; a number
  // written with a fraction or exponent gives false (read number() then).
  [[gnu::always_inline]] bool integer(int64_t& out) const {
    if (e_.type() == simdjson::dom::element_type::INT64) {
      out = e_.get_int64().value_unsafe();
      return true;
    }
    if (e_.type() == simdjson::dom::element_type::UINT64) {
      const uint64_t u = e_.get_uint64().value_unsafe();
      if (u > static_cast<uint64_t>(INT64_MAX)) return false;
      out = static_cast<int64_t>(u);
      return true;
    }
    return false;
  }

  [[gnu::always_inline]] std::string_view string() const { return e_.get_string().value_unsafe(); }

  template <class F>
  void forEachElement(F&& f) const {
    // value_unsafe() of a temporary result refers into it: copy first.
    const simdjson::dom::array a = e_.get_array().value_unsafe();
    for (simdjson::dom::element c : a) f(DomView(c));
  }

  template <class F>
  void forEachMember(F&& f) const {
    const simdjson::dom::object o = e_.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair kv : o) {
      f(kv.key, DomView(kv.value));
    }
  }

  // The member of that name; of duplicates, the last, as the JSON reader keeps it.
  bool member(std::string_view name, DomView& out) const {
    bool found = false;
    const simdjson::dom::object o = e_.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair kv : o) {
      if (EqualBytes(kv.key, name)) {
        out = DomView(kv.value);
        found = true;
      }
    }
    return found;
  }

  bool element(uint64_t index, DomView& out) const {
    const simdjson::dom::array a = e_.get_array().value_unsafe();
    auto r = a.at(static_cast<size_t>(index));
    if (r.error()) return false;
    out = DomView(r.value_unsafe());
    return true;
  }

  bool emptyContainer() const {
    if (e_.type() == simdjson::dom::element_type::ARRAY) {
      simdjson::dom::array a = e_.get_array().value_unsafe();
      return a.begin() == a.end();
    }
    simdjson::dom::object o = e_.get_object().value_unsafe();
    return o.begin() == o.end();
  }

 private:
  simdjson::dom::element e_;
};

class ValueView {
 public:
  // json::Object is a sorted map: one member per name, in byte order.
  static constexpr bool kMembersSortedUnique = true;

  ValueView() = default;
  explicit ValueView(const json::Value* v) : v_(v) {}

  VKind kind() const { return static_cast<VKind>(v_->type()); }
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

static_assert(static_cast<int>(json::Type::Null) == static_cast<int>(VKind::Null) &&
              static_cast<int>(json::Type::Bool) == static_cast<int>(VKind::Bool) &&
              static_cast<int>(json::Type::Number) == static_cast<int>(VKind::Number) &&
              static_cast<int>(json::Type::String) == static_cast<int>(VKind::String) &&
              static_cast<int>(json::Type::Array) == static_cast<int>(VKind::Array) &&
              static_cast<int>(json::Type::Object) == static_cast<int>(VKind::Object));

}  // namespace drova::stat::detail
