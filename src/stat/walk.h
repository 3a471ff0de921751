#pragma once

// Private to the stat folder: how any record is read, over either view —
// dotted paths, type names, key texts and the canonical JSON text (members
// sorted by name, the last of duplicate members kept). Records nest at most
// as deep as the JSON reader allows (1,024 levels), which bounds the recursion
// of WriteJSON.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "stat/bytes.h"
#include "stat/numtext.h"
#include "stat/view.h"

namespace drova::stat::detail {

// One segment of a dotted path: a member name, and the same text read as an
// array index when it is a decimal integer that is not negative.
struct Segment {
  std::string name;
  bool is_index = false;
  uint64_t index = 0;
};

// A parsed dotted path; empty for the empty path, which finds nothing.
using Path = std::vector<Segment>;

Path ParsePath(std::string_view path);

template <class V>
bool Locate(V root, const Path& path, V& out) {
  if (path.empty()) return false;
  V cur = root;
  for (const Segment& seg : path) {
    switch (cur.kind()) {
      case VKind::Object:
        if (!cur.member(seg.name, cur)) return false;
        break;
      case VKind::Array:
        if (!seg.is_index || !cur.element(seg.index, cur)) return false;
        break;
      default: return false;
    }
  }
  out = cur;
  return true;
}

template <class V>
bool IsIntegral(V v) {
  int64_t i = 0;
  if (v.integer(i)) return true;
  const double d = v.number();
  return std::isfinite(d) && d == std::trunc(d);
}

template <class V>
std::string_view TypeName(V v) {
  switch (v.kind()) {
    case VKind::Null: return "null";
    case VKind::Bool: return "bool";
    case VKind::Number: return IsIntegral(v) ? "int" : "float";
    case VKind::String: return "string";
    case VKind::Array: return "array";
    case VKind::Object: return "object";
  }
  return "null";
}

template <class V>
using MemberList = std::vector<std::pair<std::string_view, V>>;

// Calls f(name, value) for each member of an object in byte order of the
// names, the last of duplicate members only.
template <class V, class F>
void ForEachSortedMember(V obj, F&& f) {
  if constexpr (V::kMembersSortedUnique) {
    obj.forEachMember(f);
  } else {
    // Most objects have a few members: they are sorted on the stack.
    constexpr size_t kFew = 16;
    std::pair<std::string_view, V> few[kFew];
    size_t count = 0;
    bool more = false;
    obj.forEachMember([&](std::string_view name, V value) {
      if (count < kFew) {
        few[count++] = {name, value};
      } else {
        more = true;
      }
    });
    if (!more) {
      for (size_t i = 1; i < count; ++i) {  // an insertion sort: stable
        const auto item = few[i];
        size_t j = i;
        for (; j > 0 && LessBytes(item.first, few[j - 1].first); --j) few[j] = few[j - 1];
        few[j] = item;
      }
      for (size_t i = 0; i < count; ++i) {
        if (i + 1 < count && EqualBytes(few[i + 1].first, few[i].first)) continue;
        f(few[i].first, few[i].second);
      }
      return;
    }
    // One list per thread serves every level: each call sorts its own range
    // at the end of it and gives it back when done.
    thread_local MemberList<V> scratch;
    const size_t base = scratch.size();
    obj.forEachMember([&](std::string_view name, V value) { scratch.emplace_back(name, value); });
    const size_t end = scratch.size();
    if (end - base <= 16) {
      // Objects are small: an insertion sort (stable) beats the general one.
      for (size_t i = base + 1; i < end; ++i) {
        const auto item = scratch[i];
        size_t j = i;
        for (; j > base && LessBytes(item.first, scratch[j - 1].first); --j) scratch[j] = scratch[j - 1];
        scratch[j] = item;
      }
    } else {
      std::stable_sort(scratch.begin() + static_cast<std::ptrdiff_t>(base), scratch.end(),
                       [](const auto& a, const auto& b) { return LessBytes(a.first, b.first); });
    }
    for (size_t i = base; i < end; ++i) {
      if (i + 1 < end && EqualBytes(scratch[i + 1].first, scratch[i].first)) continue;
      const auto [name, value] = scratch[i];
      f(name, value);
    }
    scratch.resize(base);
  }
}

// Calls f(name, value) once per member name (the last of duplicates), in no
// particular order: cheaper than sorting when the order does not matter.
template <class V, class F>
void ForEachUniqueMember(V obj, F&& f) {
  if constexpr (V::kMembersSortedUnique) {
    obj.forEachMember(f);
  } else {
    thread_local MemberList<V> scratch;
    const size_t base = scratch.size();
    obj.forEachMember([&](std::string_view name, V value) { scratch.emplace_back(name, value); });
    const size_t end = scratch.size();
    if (end - base > 32) {
      scratch.resize(base);
      ForEachSortedMember(obj, f);
      return;
    }
    for (size_t i = base; i < end; ++i) {
      bool later = false;
      for (size_t j = i + 1; j < end && !later; ++j) later = EqualBytes(scratch[j].first, scratch[i].first);
      if (later) continue;
      const auto [name, value] = scratch[i];
      f(name, value);
    }
    scratch.resize(base);
  }
}

// AppendString appends `s` as a JSON string literal exactly as
// json::WriteString does, for text that is valid UTF-8 (every string read
// from JSON is): "<", ">", "&" and the controls as \u00XX escapes (short
// forms for newline, return, tab, quote and backslash), U+2028 and U+2029
// escaped, everything else copied.
void AppendString(std::string& out, std::string_view s);
void AppendString(OutBuf& out, std::string_view s);

template <class V, class Out>
void AppendNumberJSON(Out& out, V v) {
  int64_t i = 0;
  // Integers up to 2^53 are their own shortest form; beyond, the double decides.
  if (v.integer(i) && i <= (int64_t{1} << 53) && i >= -(int64_t{1} << 53)) {
    AppendInt(out, i);
  } else {
    AppendJSONNumber(out, v.number());
  }
}

// WriteJSON appends the canonical compact JSON of a value. Past `limit`
// bytes of output it may stop early (the caller then only learns the text is
// longer than that).
template <class V, class Out>
void WriteJSON(Out& out, V v, size_t limit = SIZE_MAX) {
  switch (v.kind()) {
    case VKind::Null: out.append("null"); return;
    case VKind::Bool: out.append(v.boolean() ? "true" : "false"); return;
    case VKind::Number: AppendNumberJSON(out, v); return;
    case VKind::String: AppendString(out, v.string()); return;
    case VKind::Array: {
      out.push_back('[');
      bool first = true;
      v.forEachElement([&](V c) {
        if (out.size() > limit) return;
        if (!first) out.push_back(',');
        first = false;
        WriteJSON(out, c, limit);
      });
      out.push_back(']');
      return;
    }
    case VKind::Object: {
      out.push_back('{');
      bool first = true;
      ForEachSortedMember(v, [&](std::string_view name, V c) {
        if (out.size() > limit) return;
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, name);
        out.push_back(':');
        WriteJSON(out, c, limit);
      });
      out.push_back('}');
      return;
    }
  }
}

// Integers below this in magnitude have their decimal digits as key text.
inline constexpr int64_t kKeyIntegerLimit = 1000000000000000;  // 10^15

template <class V>
void AppendKeyNumberOf(std::string& out, V v) {
  int64_t i = 0;
  if (v.integer(i) && i < kKeyIntegerLimit && i > -kKeyIntegerLimit) {
    AppendInt(out, i);
  } else {
    AppendKeyNumber(out, v.number());
  }
}

// KeyText gives the key text of a found value: a view of the record's own
// string, a constant, or the text built in `buf`. Valid until `buf` or the
// record changes.
template <class V>
std::string_view KeyText(V v, std::string& buf) {
  switch (v.kind()) {
    case VKind::Null: return {};
    case VKind::Bool: return v.boolean() ? "true" : "false";
    case VKind::Number:
      buf.clear();
      AppendKeyNumberOf(buf, v);
      return buf;
    case VKind::String: return v.string();
    case VKind::Array:
    case VKind::Object:
      buf.clear();
      WriteJSON(buf, v);
      return buf;
  }
  return {};
}

// KeyTextUpTo is KeyText for a caller that only wants texts of at most
// `limit` bytes: a longer one may come back cut (and longer than `limit`).
template <class V>
std::string_view KeyTextUpTo(V v, std::string& buf, size_t limit) {
  if (v.kind() != VKind::Array && v.kind() != VKind::Object) return KeyText(v, buf);
  buf.clear();
  WriteJSON(buf, v, limit);
  return buf;
}

// The key text of the value at `path`, empty when nothing is found.
template <class V>
std::string_view KeyAt(V root, const Path& path, std::string& buf) {
  V v;
  if (!Locate(root, path, v)) return {};
  return KeyText(v, buf);
}

// WriteRecord appends a record as one line of canonical JSON. With `extra`,
// the top-level member of that name is set to the text `extra_value` (in its
// place by name, replacing a member of that name). A null record is written
// as `null_as` ("null" or "{}").
template <class V, class Out>
void WriteRecord(Out& out, V root, const std::string_view* extra_name, std::string_view extra_value,
                 std::string_view null_as) {
  if (root.kind() != VKind::Object && extra_name == nullptr) {
    out.append(null_as);
    out.push_back('\n');
    return;
  }
  out.push_back('{');
  bool first = true;
  bool placed = extra_name == nullptr;
  auto place = [&] {
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, *extra_name);
    out.push_back(':');
    AppendString(out, extra_value);
    placed = true;
  };
  if (root.kind() == VKind::Object) {
    ForEachSortedMember(root, [&](std::string_view name, V c) {
      if (!placed && !LessBytes(name, *extra_name)) {
        place();
        if (EqualBytes(name, *extra_name)) return;
      }
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, name);
      out.push_back(':');
      WriteJSON(out, c);
    });
  }
  if (!placed) place();
  out.append("}\n");
}

// ToValue copies a value into a json::Value.
template <class V>
json::Value ToValue(V v) {
  switch (v.kind()) {
    case VKind::Null: return json::Value();
    case VKind::Bool: return json::Value(v.boolean());
    case VKind::Number: return json::Value(v.number());
    case VKind::String: return json::Value(std::string(v.string()));
    case VKind::Array: {
      json::Array a;
      v.forEachElement([&](V c) { a.push_back(ToValue(c)); });
      return a;
    }
    case VKind::Object: {
      json::Object o;
      ForEachSortedMember(v, [&](std::string_view name, V c) { o.emplace(std::string(name), ToValue(c)); });
      return o;
    }
  }
  return json::Value();
}

}  // namespace drova::stat::detail
