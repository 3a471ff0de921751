#include "stat/rewrite.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "stat/bytes.h"
#include "stat/numtext.h"
#include "stat/pattern.h"
#include "util/unicode.h"

namespace drova::stat::detail {

namespace {

// Deeper records are decoded: the rewriter recurses once per level.
constexpr int kMaxDepth = 64;

// Longer records are decoded too (see Rewriter::write).
constexpr size_t kMostText = size_t{64} << 20;

// A member of an object being rewritten: its name as the text has it (it
// has no escapes), where its value's text is, and where `"name":value` went
// in the output.
struct Member {
  std::string_view name;
  const char* value_begin = nullptr;
  const char* value_end = nullptr;
  size_t begin = 0;
  size_t end = 0;
};

// One per thread. The members of every object open at the moment, one
// level after another (the first `count` of `members`, which only grows);
// and the members of an object while they are put in order.
struct Scratch {
  std::vector<Member> members = std::vector<Member>(64);
  size_t count = 0;
  OutBuf moved;

  void push(const Member& m) {
    if (count == members.size()) members.resize(count * 2);
    members[count++] = m;
  }
};
thread_local Scratch t_scratch;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A string at `p` (its opening quote): the text between the quotes, which
// has no escapes, and whether it needs some when written (for < > & and the
// bytes that may start U+2028 or U+2029) or holds bytes beyond ASCII. False
// at a backslash, a control byte, or the end of the text before the closing
// quote. Reads up to 15 bytes past `end`.
struct StringScan {
  std::string_view text;
  bool escapes = false;
  bool high = false;
};

[[gnu::always_inline]] inline bool scanString(const char*& p, const char* end, StringScan& s) {
  const char* q = p + 1;
  unsigned special = 0;
  unsigned high = 0;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  for (;;) {
    if (q >= end) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));  // v <= 0x1F
    __m128i esc = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt));
    esc = _mm_or_si128(esc, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, e2)));
    const auto stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto esc_mask = static_cast<unsigned>(_mm_movemask_epi8(esc));
    const auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stop_mask == 0) {
      special |= esc_mask;
      high |= high_mask;
      q += 16;
      continue;
    }
    const auto at = static_cast<unsigned>(__builtin_ctz(stop_mask));
    const unsigned before = (1U << at) - 1;
    special |= esc_mask & before;
    high |= high_mask & before;
    q += at;
    break;
  }
#else
  for (; q < end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20) break;
    special |= static_cast<unsigned>(c == '<' || c == '>' || c == '&' || c == 0xE2);
    high |= static_cast<unsigned>(c >= 0x80);
  }
#endif
  if (q >= end || *q != '"') return false;
  s.text = std::string_view(p + 1, static_cast<size_t>(q - p - 1));
  s.escapes = special != 0;
  s.high = high != 0;
  p = q + 1;
  return true;
}

// A number at `p` in JSON's grammar: where it ends, and whether it is an
// integer and of how many digits.
struct NumberScan {
  const char* end = nullptr;
  bool integral = true;
  bool exponent = false;
  size_t digits = 0;
};

bool scanNumber(const char* p, const char* end, NumberScan& n) {
  const char* q = p;
  if (q < end && *q == '-') ++q;
  const char* first = q;
  if (q >= end || !isDigit(*q)) return false;
  if (*q == '0') {
    ++q;
  } else {
    while (q < end && isDigit(*q)) ++q;
  }
  n.digits = static_cast<size_t>(q - first);
  n.integral = true;
  if (q < end && *q == '.') {
    const char* f = ++q;
    while (q < end && isDigit(*q)) ++q;
    if (q == f) return false;
    n.integral = false;
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    const char* e = q;
    while (q < end && isDigit(*q)) ++q;
    if (q == e) return false;
    n.integral = false;
    n.exponent = true;
  }
  n.end = q;
  return true;
}

// Whether a number with a fraction and no exponent (as scanned) is already
// the text AppendJSONNumber gives its value: at most 15 significant digits
// (so no shorter text reads as the same double), no zero ending the fraction,
// not -0, and at least 1e-6 in magnitude (below, the output takes an exponent).
bool plainDecimal(const char* b, const char* end) {
  const char* p = *b == '-' ? b + 1 : b;
  const char* dot = p;
  while (*dot != '.') ++dot;
  if (end - dot < 2 || end[-1] == '0') return false;
  size_t significant = 0;
  if (dot - p == 1 && *p == '0') {
    const char* q = dot + 1;
    while (q < end && *q == '0') ++q;
    if (q == end || q - (dot + 1) > 5) return false;
    significant = static_cast<size_t>(end - q);
  } else {
    significant = static_cast<size_t>((dot - p) + (end - dot - 1));
  }
  return significant <= 15;
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

bool literalAt(const char* p, const char* end, std::string_view word) {
  return static_cast<size_t>(end - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
}

using Found = TextAt;

// Finds a value by path over text that is not written, skipping the values
// before it: for a path into an array, which the writer does not follow. Of
// duplicate members it takes the last, as the decoder does, unless told to
// stop at the first.
class Seeker {
 public:
  Seeker(const char* p, const char* end, bool first = false) : p_(p), end_(end), first_(first) {}

  // The value at path[from...] below the value at the cursor.
  Found find(const Path& path, size_t from, std::string_view& text) {
    for (size_t k = from; k < path.size(); ++k) {
      const Segment& seg = path[k];
      if (p_ >= end_) return Found::kUnsure;
      if (*p_ == '{') {
        const Found f = member(seg.name);
        if (f != Found::kText) return f;
      } else if (*p_ == '[') {
        if (!seg.is_index) return Found::kNothing;
        const Found f = element(seg.index);
        if (f != Found::kText) return f;
      } else {
        return Found::kNothing;
      }
    }
    return keyText(text);
  }

 private:
  void space() {
    p_ = skipSpace(p_, end_);
  }

  // Moves to the value of the last member `name` of the object at the cursor.
  Found member(std::string_view name) {
    ++p_;
    space();
    const char* hit = nullptr;
    if (p_ < end_ && *p_ == '}') return Found::kNothing;
    for (;;) {
      if (p_ >= end_ || *p_ != '"') return Found::kUnsure;
      StringScan s;
      if (!scanString(p_, end_, s)) return Found::kUnsure;
      space();
      if (p_ >= end_ || *p_ != ':') return Found::kUnsure;
      ++p_;
      space();
      const char* value = p_;
      if (first_ && EqualBytes(s.text, name)) return Found::kText;
      if (!skip(0)) return Found::kUnsure;
      if (EqualBytes(s.text, name)) hit = value;
      space();
      if (p_ >= end_) return Found::kUnsure;
      if (*p_ == '}') break;
      if (*p_ != ',') return Found::kUnsure;
      ++p_;
      space();
    }
    if (hit == nullptr) return Found::kNothing;
    p_ = hit;
    return Found::kText;
  }

  // Moves to element `index` of the array at the cursor.
  Found element(uint64_t index) {
    ++p_;
    space();
    if (p_ < end_ && *p_ == ']') return Found::kNothing;
    for (uint64_t i = 0;; ++i) {
      if (i == index) return Found::kText;
      if (!skip(0)) return Found::kUnsure;
      space();
      if (p_ >= end_) return Found::kUnsure;
      if (*p_ == ']') return Found::kNothing;
      if (*p_ != ',') return Found::kUnsure;
      ++p_;
      space();
    }
  }

  // The key text of the value at the cursor when it is a string without
  // escapes, a boolean or null; numbers and containers are decoded.
  Found keyText(std::string_view& text) {
    if (p_ >= end_) return Found::kUnsure;
    switch (*p_) {
      case '"': {
        StringScan s;
        if (!scanString(p_, end_, s)) return Found::kUnsure;
        text = s.text;
        return Found::kText;
      }
      case 't': text = "true"; return literalAt(p_, end_, text) ? Found::kText : Found::kUnsure;
      case 'f': text = "false"; return literalAt(p_, end_, text) ? Found::kText : Found::kUnsure;
      case 'n':
        text = {};
        return literalAt(p_, end_, "null") ? Found::kText : Found::kUnsure;
      default: return Found::kUnsure;
    }
  }

  bool skip(int depth) {
    if (p_ >= end_ || depth > kMaxDepth) return false;
    switch (*p_) {
      case '"': {
        StringScan s;
        return scanString(p_, end_, s);
      }
      case '{':
      case '[': {
        const char close = *p_ == '{' ? '}' : ']';
        ++p_;
        space();
        if (p_ < end_ && *p_ == close) {
          ++p_;
          return true;
        }
        for (;;) {
          if (close == '}') {
            StringScan s;
            if (p_ >= end_ || *p_ != '"' || !scanString(p_, end_, s)) return false;
            space();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            space();
          }
          if (!skip(depth + 1)) return false;
          space();
          if (p_ >= end_) return false;
          if (*p_ == close) {
            ++p_;
            return true;
          }
          if (*p_ != ',') return false;
          ++p_;
          space();
        }
      }
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: {
        NumberScan n;
        if (!scanNumber(p_, end_, n)) return false;
        p_ = n.end;
        return true;
      }
    }
  }

  bool word(std::string_view w) {
    if (!literalAt(p_, end_, w)) return false;
    p_ += w.size();
    return true;
  }

  const char* p_;
  const char* end_;
  bool first_;
};

// The cursors of a record being rewritten: in its text, and in the output.
struct At {
  const char* p;
  char* w;
};

// Writes one record's text as canonical JSON into `out`, which has room for
// it (see Rewriter::write). Both cursors move from call to call as values,
// never through memory: the output's bytes are written through char
// pointers, which the compiler must assume may touch any member, so a cursor
// kept in one would be loaded again after each byte.
class Writer {
 public:
  Writer(const char* end, OutBuf& out, Scratch& scratch) : end_(end), out_(out), scratch_(scratch) {}

  // Extract's member: where `pattern` finds something in the key text at
  // `path`, the top-level member `name` set to it.
  void setExtra(const Path* path, const Pattern* pattern, std::string_view name) {
    path_ = path;
    pattern_ = pattern;
    name_ = name;
  }

  // Whether a string held bytes beyond ASCII: the text must then be checked
  // for UTF-8 as a whole.
  bool high() const { return high_; }
  // Whether an object had two members of one name.
  bool duplicates() const { return duplicates_; }

  // An object at `a.p`; `seg` is the segment of Extract's path its members
  // are looked at for (the root's is 0), or -1 when it is off the path.
  // Gives where it and its output end, or a null `p` when the text is not
  // one the rewriter takes.
  At object(At a, int depth, int seg) {
    if (depth > kMaxDepth) return fail();
    const char* const end = end_;
    const size_t base = scratch_.count;
    const char* p = a.p + 1;
    char* w = a.w;
    *w++ = '{';
    const size_t first = offset(w);
    bool ordered = true;
    p = skipSpace(p, end);
    if (p < end && *p == '}') {
      ++p;
    } else {
      for (;;) {
        if (p >= end || *p != '"') return fail();
        const char* open = p;
        StringScan s;
        if (!scanString(p, end, s)) return fail();
        p = skipSpace(p, end);
        if (p >= end || *p != ':') return fail();
        p = skipSpace(p + 1, end);
        Member m;
        m.name = s.text;
        m.begin = offset(w);
        w = writeString(w, open, s);
        *w++ = ':';
        m.value_begin = p;
        int next = -1;
        bool at_path = false;
        if (seg >= 0 && EqualBytes(m.name, (*path_)[static_cast<size_t>(seg)].name)) {
          found_ = Found::kNothing;  // the last member of the name decides
          if (static_cast<size_t>(seg) + 1 == path_->size()) {
            at_path = true;
          } else {
            next = seg + 1;
          }
        }
        const At v = value({p, w}, depth, next, at_path);
        if (v.p == nullptr) return fail();
        p = v.p;
        w = v.w;
        m.value_end = p;
        m.end = offset(w);
        if (scratch_.count > base && !LessBytes(scratch_.members[scratch_.count - 1].name, m.name)) ordered = false;
        scratch_.push(m);
        p = skipSpace(p, end);
        if (p >= end) return fail();
        if (*p == '}') {
          ++p;
          break;
        }
        if (*p != ',') return fail();
        *w++ = ',';
        p = skipSpace(p + 1, end);
      }
    }
    if (depth == 1 && path_ != nullptr) {
      std::string_view match;
      switch (extra(base, match)) {
        case Found::kUnsure: return fail();
        case Found::kNothing: break;
        case Found::kText: {
          Member m;
          m.name = name_;
          if (scratch_.count > base) *w++ = ',';
          m.begin = offset(w);
          w = throughBuffer(
              w,
              [&](OutBuf& o) {
                AppendString(o, name_);
                o.push_back(':');
                AppendString(o, match);
              },
              kRoomAfter);
          m.end = offset(w);
          if (scratch_.count > base && !LessBytes(scratch_.members[scratch_.count - 1].name, m.name)) ordered = false;
          scratch_.push(m);
        }
      }
    }
    if (!ordered) w = reorder(w, base, first);
    *w++ = '}';
    scratch_.count = base;
    return {p, w};
  }

  // Bytes of room the output of a record of `n` bytes needs: a value written
  // otherwise than as it stands takes at most six bytes for each of its own
  // (an escape for a '<', 21 digits for 1e20), everything else one for one,
  // and kRoomAfter covers the line feed. Extract's member is written through
  // the buffer, which makes room for it and then kRoomAfter more.
  static size_t roomFor(size_t n) { return 6 * n + kRoomAfter; }
  static constexpr size_t kRoomAfter = 16;

 private:
  static At fail() { return {nullptr, nullptr}; }
  size_t offset(const char* w) const { return static_cast<size_t>(w - out_.data()); }

  // Output whose size is not simply its text's, from `write(out)`: the bytes
  // up to `w` are handed to the buffer, which then makes room itself; gives
  // where the next byte goes, with `more` bytes of room from there.
  template <class Write>
  char* throughBuffer(char* w, Write write, size_t more = 0) {
    out_.commit(w);
    write(out_);
    return out_.room(more);
  }

  // A value at `a.p`; `seg` as for object(), and `at_path` when it is the
  // value at the end of Extract's path (for now: a later member may take its
  // place).
  At value(At a, int depth, int seg, bool at_path) {
    const char* const end = end_;
    const char* p = a.p;
    if (p >= end) return fail();
    switch (*p) {
      case '"': {
        const char* open = p;
        StringScan s;
        if (!scanString(p, end, s)) return fail();
        char* w = writeString(a.w, open, s);
        if (at_path) take(s.text);
        return {p, w};
      }
      case '{':
        if (at_path) found_ = Found::kUnsure;
        return object(a, depth + 1, seg);
      case '[':
        if (at_path) found_ = Found::kUnsure;
        if (seg >= 0) seek_ = true;  // an index segment: looked up afterwards
        return array(a, depth + 1);
      case 't':
        if (at_path) take("true");
        return word(a, "true");
      case 'f':
        if (at_path) take("false");
        return word(a, "false");
      case 'n':
        if (at_path) take({});
        return word(a, "null");
      default:
        if (at_path) found_ = Found::kUnsure;  // a number's key text is not its JSON
        return number(a);
    }
  }

  At word(At a, std::string_view w) {
    if (!literalAt(a.p, end_, w)) return fail();
    CopyBytes(a.w, w.data(), w.size());
    return {a.p + w.size(), a.w + w.size()};
  }

  void take(std::string_view key_text) {
    found_ = Found::kText;
    found_text_ = key_text;
  }

  At array(At a, int depth) {
    if (depth > kMaxDepth) return fail();
    const char* const end = end_;
    char* w = a.w;
    *w++ = '[';
    const char* p = skipSpace(a.p + 1, end);
    if (p < end && *p == ']') {
      *w++ = ']';
      return {p + 1, w};
    }
    for (;;) {
      const At v = value({p, w}, depth, -1, false);
      if (v.p == nullptr) return fail();
      w = v.w;
      p = skipSpace(v.p, end);
      if (p >= end) return fail();
      if (*p == ']') {
        *w++ = ']';
        return {p + 1, w};
      }
      if (*p != ',') return fail();
      *w++ = ',';
      p = skipSpace(p + 1, end);
    }
  }

  // A string without escapes in the text is written as it stands unless it
  // holds something the output escapes.
  char* writeString(char* w, const char* open, const StringScan& s) {
    high_ |= s.high;
    if (!s.escapes) {
      CopyBytes(w, open, s.text.size() + 2);
      return w + s.text.size() + 2;
    }
    return throughBuffer(w, [&](OutBuf& o) { AppendString(o, s.text); });
  }

  // An integer of up to 15 digits is its own canonical text; others are
  // read and written as the decoder would (a -0 is left to it).
  At number(At a) {
    NumberScan n;
    const char* b = a.p;
    if (!scanNumber(b, end_, n)) return fail();
    const auto len = static_cast<size_t>(n.end - b);
    if (n.integral) {
      if (n.digits == 1 && *b == '-' && b[1] == '0') return fail();
      if (n.digits <= 15) {
        CopyBytes(a.w, b, len);
        return {n.end, a.w + len};
      }
      int64_t i = 0;
      const auto r = std::from_chars(b, n.end, i);
      if (r.ec != std::errc() || r.ptr != n.end) return fail();
      constexpr int64_t kExact = int64_t{1} << 53;
      return {n.end, throughBuffer(a.w, [&](OutBuf& o) {
                if (i <= kExact && i >= -kExact) {
                  AppendInt(o, i);
                } else {
                  AppendJSONNumber(o, static_cast<double>(i));
                }
              })};
    }
    if (!n.exponent && plainDecimal(b, n.end)) {
      CopyBytes(a.w, b, len);
      return {n.end, a.w + len};
    }
    double d = 0;
    const auto r = std::from_chars(b, n.end, d);
    if (r.ec != std::errc() || r.ptr != n.end || !std::isfinite(d)) return fail();
    return {n.end, throughBuffer(a.w, [&](OutBuf& o) { AppendJSONNumber(o, d); })};
  }

  // What the pattern finds at the path, for the root object whose members
  // start at `base`: the value was noted on the way through its members
  // unless the path went into an array, which is looked up now.
  Found extra(size_t base, std::string_view& match) {
    const Path& path = *path_;
    if (path.empty()) return Found::kNothing;
    std::string_view text = found_text_;
    Found f = found_;
    if (seek_) {
      const Member* hit = nullptr;
      for (size_t i = base; i < scratch_.count; ++i) {
        if (EqualBytes(scratch_.members[i].name, path[0].name)) hit = &scratch_.members[i];
      }
      if (hit == nullptr) return Found::kNothing;
      Seeker seek(hit->value_begin, hit->value_end);
      f = seek.find(path, 1, text);
    }
    if (f != Found::kText) return f;
    return pattern_->Find(text, match) ? Found::kText : Found::kNothing;
  }

  // Puts the members written from `first` up to `w` in byte order of their
  // names, the last of duplicate names only; gives where they then end.
  char* reorder(char* w, size_t base, size_t first) {
    Member* ms = scratch_.members.data();
    const size_t count = scratch_.count;
    OutBuf& moved = scratch_.moved;
    char* const from = out_.data() + first;
    moved.clear();
    moved.append(from, static_cast<size_t>(w - from));
    Member* const b = ms + base;
    Member* const e = ms + count;
    const auto less = [](const Member& x, const Member& y) { return LessBytes(x.name, y.name); };
    if (e - b <= 16) {
      for (Member* i = b + 1; i < e; ++i) {  // an insertion sort: stable
        const Member item = *i;
        auto j = i;
        for (; j > b && less(item, *(j - 1)); --j) *j = *(j - 1);
        *j = item;
      }
    } else {
      std::stable_sort(b, e, less);
    }
    w = from;
    bool any = false;
    for (size_t i = base; i < count; ++i) {
      if (i + 1 < count && EqualBytes(ms[i + 1].name, ms[i].name)) {
        duplicates_ = true;
        continue;
      }
      if (any) *w++ = ',';
      any = true;
      const size_t n = ms[i].end - ms[i].begin;
      CopyBytes(w, moved.data() + (ms[i].begin - first), n);
      w += n;
    }
    return w;
  }

  const char* const end_;
  OutBuf& out_;
  Scratch& scratch_;
  bool high_ = false;
  bool duplicates_ = false;
  // Extract's value, as met so far; seek_ when the path went into an array.
  Found found_ = Found::kNothing;
  std::string_view found_text_;
  bool seek_ = false;
  const Path* path_ = nullptr;
  const Pattern* pattern_ = nullptr;
  std::string_view name_;
};

}  // namespace

TextAt PeekKeyText(std::string_view text, const Path& path, std::string_view& key) {
  if (path.empty()) return TextAt::kNothing;
  const char* p = text.data();
  const char* end = p + text.size();
  Seeker seek(skipSpace(p, end), end, true);
  return seek.find(path, 0, key);
}

bool Rewriter::write(std::string_view text, OutBuf& out, bool* duplicates) const {
  // Room for the whole line is made first; longer records are left to the
  // decoder rather than take six times their size of it.
  if (text.size() > kMostText) return false;
  const size_t start = out.size();
  Scratch& scratch = t_scratch;
  scratch.count = 0;
  const char* const end = text.data() + text.size();
  Writer w(end, out, scratch);
  if (path_ != nullptr) w.setExtra(path_, pattern_, name_);
  At a{skipSpace(text.data(), end), out.room(Writer::roomFor(text.size()) + null_as_.size())};
  if (a.p < end && *a.p == '{') {
    a = w.object(a, 1, path_ != nullptr && !path_->empty() ? 0 : -1);
  } else if (literalAt(a.p, end, "null")) {
    CopyBytes(a.w, null_as_.data(), null_as_.size());
    a = {a.p + 4, a.w + null_as_.size()};
  } else {
    a.p = nullptr;
  }
  const bool ok = a.p != nullptr && skipSpace(a.p, end) == end && (!w.high() || util::ValidUTF8(text));
  if (duplicates != nullptr) *duplicates = w.duplicates();
  if (!ok) {
    out.truncate(start);
    return false;
  }
  *a.w++ = '\n';
  out.commit(a.w);
  return true;
}

}  // namespace drova::stat::detail
