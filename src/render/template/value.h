#pragma once

// Val is a value during template execution. Data values refer into the JSON
// document (nothing is copied, however large the list ranged over); values
// computed by the template own their storage.
//
// The kinds mirror what the data looks like to a Go template over decoded
// JSON: maps, lists of elements, text, float64 numbers, booleans, and nil;
// plus the ints of literals, len and range indexes. `elem` marks a value taken
// out of a map or list: such a value is still "boxed", which decides a few
// error texts and that a null member is a nil box rather than no value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"

namespace drova::render::tmpl {

class Val {
 public:
  enum class Kind : uint8_t { Invalid, Nil, Bool, Int, Float, String, List, Map };

  Val() = default;  // no value at all (a missing member, no data)

  static Val Bool(bool b) {
    Val v(Kind::Bool);
    v.b_ = b;
    return v;
  }
  static Val Int(int64_t i) {
    Val v(Kind::Int);
    v.i_ = i;
    return v;
  }
  static Val Float(double f) {
    Val v(Kind::Float);
    v.f_ = f;
    return v;
  }
  static Val String(std::string s);
  // The zero of an element: a nil box (what a missing map key gives to index).
  static Val NilBox() {
    Val v(Kind::Nil);
    v.elem_ = true;
    return v;
  }
  // FromJSON wraps a data value; `elem` when it is an element of a map or list.
  static Val FromJSON(const json::Value& j, bool elem);
  static Val FromObject(const json::Object& o);

  Kind kind() const { return kind_; }
  bool elem() const { return elem_; }
  bool isNilish() const { return kind_ == Kind::Invalid || kind_ == Kind::Nil; }

  bool boolean() const { return b_; }
  int64_t integer() const { return i_; }
  double number() const { return f_; }
  std::string_view str() const { return s_; }
  const json::Object& map() const { return *map_; }
  size_t size() const;  // of a string, list or map
  Val at(size_t i) const;  // list element i, as an element
  Val slice(size_t lo, size_t hi) const;  // of a list or a string

  // Unbox: the value with its box removed, as at the end of each pipeline
  // command; a nil box becomes no value.
  Val unboxed() const {
    Val v = *this;
    v.elem_ = false;
    if (v.kind_ == Kind::Nil) v.kind_ = Kind::Invalid;
    return v;
  }
  Val boxed() const {
    Val v = *this;
    v.elem_ = true;
    return v;
  }

  // The Go type name of the value inside any box: bool, int, float64, string,
  // []interface {}, map[string]interface {}; "<nil>" for nil and no value.
  std::string_view TypeName() const;

  // AppendJSON appends the value as compact JSON (null for nil).
  void AppendJSON(std::string& out) const;
  // AppendCell appends the value's cell text.
  void AppendCell(std::string& out) const;

 private:
  explicit Val(Kind k) : kind_(k) {}

  Kind kind_ = Kind::Invalid;
  bool elem_ = false;
  bool b_ = false;
  int64_t i_ = 0;
  double f_ = 0;
  std::string_view s_;
  const json::Array* list_ = nullptr;
  size_t lo_ = 0;
  size_t hi_ = 0;
  const json::Object* map_ = nullptr;
  std::shared_ptr<const void> own_;  // storage of computed strings
};

}  // namespace drova::render::tmpl
