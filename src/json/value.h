#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errs/result.h"

namespace drova::json {

class Value;
using Array = std::vector<Value>;
// Members are kept sorted by name in byte order, so every writer emits sorted keys.
using Object = std::map<std::string, Value, std::less<>>;

// g++ 12 takes the scoped enumerators Array and Object for shadows of the
// aliases above under -Wshadow; they cannot clash, Type::Array is always qualified.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Type { Null, Bool, Number, String, Array, Object };
#pragma GCC diagnostic pop

// Value is the program's one JSON value: null, bool, number (always a double),
// string (UTF-8 bytes), array or object.
class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : v_(b) {}  // NOLINT
  Value(double d) : v_(d) {}  // NOLINT
  Value(int i) : v_(static_cast<double>(i)) {}  // NOLINT
  Value(int64_t i) : v_(static_cast<double>(i)) {}  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  Value(Array a) : v_(std::move(a)) {}  // NOLINT
  Value(Object o) : v_(std::move(o)) {}  // NOLINT

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Accessors assert the type; check it first.
  bool asBool() const { return std::get<bool>(v_); }
  double asNumber() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  std::string& asString() { return std::get<std::string>(v_); }
  const Array& asArray() const { return std::get<Array>(v_); }
  Array& asArray() { return std::get<Array>(v_); }
  const Object& asObject() const { return std::get<Object>(v_); }
  Object& asObject() { return std::get<Object>(v_); }

  // The member `key` of an object, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_;
};

// Parse reads one JSON document (surrounding white space allowed, nothing after
// it). Numbers become doubles (a 30-digit integer still parses, losing
// precision); each byte of invalid UTF-8 inside a string reads as U+FFFD; the
// last of duplicate members wins; a lone surrogate escape reads as U+FFFD.
// Arrays and objects nest at most 1024 deep. The error is a plain error whose
// message describes the fault: "unexpected end of JSON input", "invalid
// character 'x' after top-level value", "exceeded max depth", ...
Result<Value> Parse(std::string_view text);

// ParseMembers reads a JSON object and gives each member's value together with
// its raw JSON text as it stood in the input (so an id written `1.0` can be
// echoed as `1.0`; invalid UTF-8 in it already reads as U+FFFD). The last of
// duplicate members wins. Anything but an object is an error.
struct RawMember {
  Value value;
  std::string raw;
};
Result<std::map<std::string, RawMember, std::less<>>> ParseMembers(std::string_view text);

// FindFold looks a member up the way fixed records are read: an exact match
// first, else the first member whose name equals `key` without regard to ASCII
// letter case.
const Value* FindFold(const Object& obj, std::string_view key);

enum class Indent { None, TwoBlanks };

// Write encodes `v`: members in byte order of their names; "<", ">" and "&" as
// \u003c \u003e \u0026; U+2028/U+2029 escaped; each invalid UTF-8 byte as
// \ufffd; numbers as FormatNumber. Indent::TwoBlanks puts each element and
// member on its own line, indented two blanks per level ("key": value); empty
// arrays and objects stay "[]" and "{}".
// Written with an explicit stack, so any nesting depth is safe.
std::string Write(const Value& v, Indent indent = Indent::None);
// WriteTo appends what Write gives. With TwoBlanks, `depth` is the nesting
// level the value starts at: its inner lines are indented by 2 * (depth + 1)
// blanks and its closing bracket by 2 * depth.
void WriteTo(std::string& out, const Value& v, Indent indent = Indent::None, size_t depth = 0);
void WriteTo(std::string& out, const Object& obj, Indent indent = Indent::None, size_t depth = 0);

// WriteString appends `s` as a JSON string literal, quotes included, with the
// escapes above.
void WriteString(std::string& out, std::string_view s);

// FormatNumber gives the JSON text of a number: the shortest decimal form that
// reads back to the same double, in exponent form only below 1e-6 or from 1e21
// on ("1e-7", "1e+21", "1234567", "0.5", "-0"). NaN and infinities have no JSON
// form; they are written as null.
std::string FormatNumber(double d);

}  // namespace drova::json
