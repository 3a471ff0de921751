/*
 * Implements the template language's built-in functions and the table that finds them by name. A
 * caller gets an entry from findBuiltin and calls its function pointer with the evaluated
 * arguments. Functions here read a[0] and a[1] without checking the count, so the arguments have
 * to be matched against the entry's params first. The comparisons are all built from equal and
 * less, indexing and slicing share indexArg, and the escapers share escapeArgs. Bad arguments come
 * back as the error of a Result, and no state is kept between calls.
 */
#include "render/template/funcs.h"

#include <cstdio>

#include <fmt/format.h>

#include "render/template/print.h"
#include "util/format.h"
#include "util/unicode.h"

namespace drova::render::tmpl {

namespace {

Error fail(std::string msg) { return errs::Plain(std::move(msg)); }

// concrete removes the box around an element; a nil box becomes no value.
Val concrete(const Val& v) { return v.unboxed(); }

// ---- Comparison

enum class Basic { Invalid, Bool, Int, Float, String };

// Sorts a value into the groups that can be compared with each other. Nil, no value, lists and
// maps all land in Basic::Invalid, so a caller that must tell them apart has to look at kind()
// again, as equal does.
Basic basicKind(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::Bool: return Basic::Bool;
    case Val::Kind::Int: return Basic::Int;
    case Val::Kind::Float: return Basic::Float;
    case Val::Kind::String: return Basic::String;
    default: return Basic::Invalid;
  }
}

std::string show(std::string_view verb, const Val& v) { return Sprintf(verb, {v}); }

// True when a1 equals at least one value of rest. Both sides are unboxed first, so a boxed element
// compares like a bare one.
Result<bool> equal(const Val& a1, const std::vector<Val>& rest) {
  const Val arg1 = concrete(a1);
  // eq is variadic and its repeating parameter may be absent, so a call with one argument arrives
  // here with rest empty.
  if (rest.empty()) return fail("missing argument for comparison");
  const Basic k1 = basicKind(arg1);
  for (const Val& r : rest) {
    const Val arg = concrete(r);
    const Basic k2 = basicKind(arg);
    bool truth = false;
    if (k1 != k2) {
      // If one side is no value, truth stays false and the loop goes on. Two present values of
      // different groups are an error, and numbers are not converted: an Int 1 against a Float 1.0
      // fails.
      if (arg1.kind() != Val::Kind::Invalid && arg.kind() != Val::Kind::Invalid) {
        return fail(fmt::format("incompatible types for comparison: {} and {}", arg1.TypeName(), arg.TypeName()));
      }
    } else {
      switch (k1) {
        case Basic::Bool: truth = arg1.boolean() == arg.boolean(); break;
        case Basic::Int: truth = arg1.integer() == arg.integer(); break;
        case Basic::Float: truth = arg1.number() == arg.number(); break;
        case Basic::String: truth = arg1.str() == arg.str(); break;
        case Basic::Invalid: {
          // Both sides are outside the basic kinds here. Kind Invalid means no value at all, which
          // is distinct from Kind Nil.
          const bool nil1 = arg1.kind() == Val::Kind::Invalid;
          const bool nil2 = arg.kind() == Val::Kind::Invalid;
          if (arg1.kind() != arg.kind() && !nil1 && !nil2) {
            return fail(fmt::format("non-comparable types {}: {}, {}: {}", show("%s", arg1), arg1.TypeName(),
                                    arg.TypeName(), show("%v", arg)));
          }
          // No value equals only no value: two of them give true, while one against a list gives
          // false without an error.
          if (nil1 || nil2) {
            truth = nil1 == nil2;
          } else {
            // Lists and maps have no equality.
            return fail(fmt::format("non-comparable type {}: {}", show("%s", arg), arg.TypeName()));
          }
        }
      }
    }
    // The first match ends the loop, so later arguments are not checked: 1 against 1 and "x" is
    // true, but 1 against 2 and "x" fails at "x".
    if (truth) return true;
  }
  return false;
}

// Orders two values of the same basic kind. Two bools pass both kind checks but have no order, so
// they reach the default case and give an error.
Result<bool> less(const Val& a1, const Val& a2) {
  const Val arg1 = concrete(a1);
  const Val arg2 = concrete(a2);
  const Basic k1 = basicKind(arg1);
  const Basic k2 = basicKind(arg2);
  // Tested before the kinds are compared, so nil against an int reports an invalid type, not
  // incompatible ones.
  if (k1 == Basic::Invalid || k2 == Basic::Invalid) return fail("invalid type for comparison");
  if (k1 != k2) {
    return fail(fmt::format("incompatible types for comparison: {} and {}", arg1.TypeName(), arg2.TypeName()));
  }
  switch (k1) {
    case Basic::Int: return arg1.integer() < arg2.integer();
    case Basic::Float: return arg1.number() < arg2.number();
    case Basic::String: return arg1.str() < arg2.str();
    default: return fail("invalid type for comparison");
  }
}

Result<Val> eqFn(const std::vector<Val>& a) {
  auto r = equal(a[0], std::vector<Val>(a.begin() + 1, a.end()));
  if (!r) return r.error();
  return Val::Bool(*r);
}
Result<Val> neFn(const std::vector<Val>& a) {
  // ne is not variadic in the table, so there is exactly one value to compare. Only a successful
  // result is inverted; an error is passed on.
  auto r = equal(a[0], {a[1]});
  if (!r) return r.error();
  return Val::Bool(!*r);
}
Result<Val> ltFn(const std::vector<Val>& a) {
  auto r = less(a[0], a[1]);
  if (!r) return r.error();
  return Val::Bool(*r);
}
Result<bool> lessOrEqual(const Val& x, const Val& y) {
  auto lt = less(x, y);
  // An error or a true settles the answer. For 3 and 3, less gives false and equal then gives
  // true. equal cannot fail at this point, because less has already rejected the kinds it refuses.
  if (!lt || *lt) return lt;
  return equal(x, {y});
}
Result<Val> leFn(const std::vector<Val>& a) {
  auto r = lessOrEqual(a[0], a[1]);
  if (!r) return r.error();
  return Val::Bool(*r);
}
// Negates less-or-equal: for 3 and 2 both less and equal are false, so the result is true.
Result<Val> gtFn(const std::vector<Val>& a) {
  auto r = lessOrEqual(a[0], a[1]);
  if (!r) return r.error();
  return Val::Bool(!*r);
}
// Negating less is enough, with no call to equal: for 3 and 3 less is false, so the result is
// true.
Result<Val> geFn(const std::vector<Val>& a) {
  auto r = less(a[0], a[1]);
  if (!r) return r.error();
  return Val::Bool(!*r);
}

// ---- Lengths, indexes and slices

Result<Val> notFn(const std::vector<Val>& a) { return Val::Bool(!truth(a[0])); }

Result<Val> lenFn(const std::vector<Val>& a) {
  const Val& item = a[0];
  switch (item.kind()) {
    case Val::Kind::Nil: return fail("len of nil pointer");
    case Val::Kind::Invalid: return fail("reflect: call of reflect.Value.Type on zero Value");
    case Val::Kind::String:
    case Val::Kind::List:
    case Val::Kind::Map: return Val::Int(static_cast<int64_t>(item.size()));
    default: return fail(fmt::format("len of type {}", item.TypeName()));
  }
}

// indexArg checks that an index is an int within [0, cap].
Result<size_t> indexArg(const Val& index, size_t cap) {
  if (index.kind() == Val::Kind::Invalid) return fail("cannot index slice/array with nil");
  if (index.kind() != Val::Kind::Int) return fail(fmt::format("cannot index slice/array with type {}", index.TypeName()));
  const int64_t x = index.integer();
  // The upper bound is inclusive because a slice may end at the length: with a cap of 3, index 3
  // passes and 4 fails. The cast is made only after negatives are ruled out.
  if (x < 0 || static_cast<uint64_t>(x) > cap) return fail(fmt::format("index out of range: {}", x));
  return static_cast<size_t>(x);
}

// Applies the indexes one after another, each to the result of the one before, so the indexes 1
// and "k" take element 1 and then its key "k". With no index, the unboxed item itself is returned.
Result<Val> indexFn(const std::vector<Val>& a) {
  Val item = concrete(a[0]);
  if (item.kind() == Val::Kind::Invalid) return fail("index of untyped nil");
  for (size_t i = 1; i < a.size(); ++i) {
    const Val index = concrete(a[i]);
    // Tested before unboxing, which turns a nil box into no value; the error would otherwise come
    // from the default case below.
    if (item.kind() == Val::Kind::Nil) return fail("index of nil pointer");
    item = item.unboxed();
    switch (item.kind()) {
      case Val::Kind::List:
      case Val::Kind::String: {
        auto x = indexArg(index, item.size());
        if (!x) return x.error();
        // indexArg lets the length itself through, but no element exists there.
        if (*x == item.size()) {
          return fail(item.kind() == Val::Kind::List ? "reflect: slice index out of range"
                                                     : "reflect: string index out of range");
        }
        if (item.kind() == Val::Kind::List) {
          item = item.at(*x);
        } else {
          // A text yields one byte as an Int, so "A" at 0 gives 65. The unsigned cast keeps bytes
          // from 0x80 up in 128 to 255 instead of going negative.
          item = Val::Int(static_cast<unsigned char>(item.str()[*x]));
        }
        break;
      }
      case Val::Kind::Map: {
        // Keys are strings, and a number used as a key is an error, not converted to text.
        if (index.kind() == Val::Kind::Invalid) return fail("value is nil; should be of type string");
        if (index.kind() != Val::Kind::String) {
          return fail(fmt::format("value has type {}; should be string", index.TypeName()));
        }
        auto it = item.map().find(index.str());
        // A missing key gives the zero of the element type: a nil box.
        item = it != item.map().end() ? Val::FromJSON(it->second, true) : Val::NilBox();
        break;
      }
      default: return fail(fmt::format("can't index item of type {}", item.TypeName()));
    }
  }
  return item;
}

Result<Val> sliceFn(const std::vector<Val>& a) {
  const Val item = concrete(a[0]);
  if (item.kind() == Val::Kind::Invalid) return fail("slice of untyped nil");
  const size_t n = a.size() - 1;
  if (n > 3) return fail(fmt::format("too many slice indexes: {}", n));
  if (item.kind() == Val::Kind::String) {
    if (n == 3) return fail("cannot 3-index slice a string");
  } else if (item.kind() != Val::Kind::List) {
    return fail(fmt::format("can't slice item of type {}", item.TypeName()));
  }
  const size_t cap = item.size();
  // The defaults cover the whole item, so absent indexes need no case of their own: "abcd" with
  // the single index 1 gives {1, 4, 0} and is cut from 1 to 4.
  size_t idx[3] = {0, item.size(), 0};
  for (size_t i = 0; i < n; ++i) {
    auto x = indexArg(concrete(a[i + 1]), cap);
    if (!x) return x.error();
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) return fail(fmt::format("invalid slice index: {} > {}", idx[0], idx[1]));
  // The third index is only checked, never passed to slice: 1, 3, 2 fails because 3 > 2, and 1, 3,
  // 4 gives the same result as 1, 3.
  if (n == 3 && idx[1] > idx[2]) return fail(fmt::format("invalid slice index: {} > {}", idx[1], idx[2]));
  return item.slice(idx[0], idx[1]);
}

// ---- Printing and escaping

Result<Val> printFn(const std::vector<Val>& a) { return Val::String(Sprint(a)); }
Result<Val> printlnFn(const std::vector<Val>& a) { return Val::String(Sprintln(a)); }
Result<Val> printfFn(const std::vector<Val>& a) {
  // The format is read with no kind check here; the table's Param::String for the first argument
  // is what makes it a text.
  return Val::String(Sprintf(a[0].str(), std::vector<Val>(a.begin() + 1, a.end())));
}

// escapeArgs is the text the escapers work on: a lone text as it is, else
// the arguments printed as print does, with nil shown as "<no value>".
std::string escapeArgs(const std::vector<Val>& a) {
  if (a.size() == 1 && a[0].kind() == Val::Kind::String) return std::string(a[0].str());
  std::vector<Val> args;
  args.reserve(a.size());
  for (const Val& v : a) args.push_back(v.isNilish() ? Val::String("<no value>") : v);
  return Sprint(args);
}

// Looks at each input byte once, so the "&" of an entity just written is not escaped again, while
// one already in the input is: "&lt;" becomes "&amp;lt;". Bytes of multi-byte characters match no
// case and are copied unchanged.
Result<Val> htmlFn(const std::vector<Val>& a) {
  const std::string s = escapeArgs(a);
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\0': out += "\uFFFD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return Val::String(std::move(out));
}

// Escapes text for use inside a quoted JavaScript string; the surrounding quotes are not added.
Result<Val> jsFn(const std::vector<Val>& a) {
  const std::string s = escapeArgs(a);
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const std::string& in = s;
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Outside ASCII the whole rune is decoded, because being printable belongs to the rune and not
    // to its bytes. Advancing by d.len keeps the continuation bytes from being read again.
    const util::DecodedRune d = util::DecodeRune(in, i);
    if (util::IsPrint(d.rune)) {
      out.append(in, i, d.len);
    } else {
      out += fmt::format("\\u{:04X}", static_cast<uint32_t>(d.rune));
    }
    i += d.len;
  }
  return Val::String(std::move(out));
}

Result<Val> urlqueryFn(const std::vector<Val>& a) {
  const std::string s = escapeArgs(a);
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      // Since "+" stands for a blank, a real plus sign must not pass as it is; it falls to the
      // last branch and becomes %2B.
      out.push_back('+');
    } else {
      out.push_back('%');
      // Works byte by byte, so a character of two bytes gives two escapes: C3 A9 becomes %C3%A9.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return Val::String(std::move(out));
}

// "and" and "or" have no function, so a caller must handle them before using call. The entries may
// stand in any order, but if a name appeared twice the first would win.
const Builtin kBuiltins[] = {
    {"and", {Param::Value, Param::Value}, true, nullptr},
    {"eq", {Param::Value, Param::Value}, true, eqFn},
    {"ge", {Param::Value, Param::Value}, false, geFn},
    {"gt", {Param::Value, Param::Value}, false, gtFn},
    {"html", {Param::Any}, true, htmlFn},
    {"index", {Param::Value, Param::Value}, true, indexFn},
    {"js", {Param::Any}, true, jsFn},
    {"le", {Param::Value, Param::Value}, false, leFn},
    {"len", {Param::Value}, false, lenFn},
    {"lt", {Param::Value, Param::Value}, false, ltFn},
    {"ne", {Param::Value, Param::Value}, false, neFn},
    {"not", {Param::Value}, false, notFn},
    {"or", {Param::Value, Param::Value}, true, nullptr},
    {"print", {Param::Any}, true, printFn},
    {"printf", {Param::String, Param::Any}, true, printfFn},
    {"println", {Param::Any}, true, printlnFn},
    {"slice", {Param::Value, Param::Value}, true, sliceFn},
    {"urlquery", {Param::Any}, true, urlqueryFn},
};

}  // namespace

// The pointer refers to the static table: it stays valid for the whole run and is not to be freed.
const Builtin* findBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Only the size of a list or map counts, so a list holding a single false is true. A NaN is true
// as well, since it differs from 0.
bool truth(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::Invalid:
    case Val::Kind::Nil: return false;
    case Val::Kind::Bool: return v.boolean();
    case Val::Kind::Int: return v.integer() != 0;
    case Val::Kind::Float: return v.number() != 0;
    case Val::Kind::String:
    case Val::Kind::List:
    case Val::Kind::Map: return v.size() > 0;
  }
  return false;
}

}  // namespace drova::render::tmpl
