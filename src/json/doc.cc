#include "json/doc.h"

#include <cassert>
#include <charconv>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/scan.h"

namespace drova::json {

// DocReader parses the documents whose reading leaves no room for doubt:
// valid UTF-8 throughout, no lone surrogate escape, numbers the standard
// conversion reads without overflow or underflow, nesting within the limit.
// For anything else, an error included, it gives up and Parse decides.
class DocReader {
 public:
  explicit DocReader(Doc& doc)
      : doc_(doc), begin_(doc.text_.data()), p_(begin_), end_(begin_ + doc.text_.size()) {}

  bool run() {
    if (doc_.text_.size() >= std::numeric_limits<uint32_t>::max()) return false;
    // Most documents hold about one node per 16 bytes of text. The entries
    // are written in place and the vector cut to size at the end, which
    // keeps the growth out of the per-node path.
    doc_.entries_.resize(doc_.text_.size() / 16 + 4);
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    doc_.entries_.resize(count_);
    return p_ == end_;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  void skipSpace() {
    if (p_ == end_ || !isSpace(*p_)) return;
    ++p_;
#ifdef __SSE2__
    // Indentation comes in runs: look at 16 bytes at a time.
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i space = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
      const auto other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
      if (other != 0) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  uint32_t push(Type t, uint64_t bits = 0, bool in_arena = false) {
    if (count_ == doc_.entries_.size()) [[unlikely]] grow();
    const uint32_t index = count_++;
    doc_.entries_[index] = Doc::Entry{static_cast<uint8_t>(t), in_arena, index + 1, bits};
    return index;
  }

  [[gnu::noinline]] void grow() { doc_.entries_.resize(doc_.entries_.size() * 2); }

  void close(uint32_t index) { doc_.entries_[index].end = count_; }

  bool value(size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true", Type::Bool, 1);
      case 'f': return literal("false", Type::Bool, 0);
      case 'n': return literal("null", Type::Null, 0);
      default: return number();
    }
  }

  bool object(size_t depth) {
    if (depth + 1 >= detail::kMaxDepth) return false;
    const uint32_t index = push(Type::Object);
    ++p_;
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"' || !string()) return false;
      skipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipSpace();
      if (!value(depth + 1)) return false;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      close(index);
      return true;
    }
  }

  bool array(size_t depth) {
    if (depth + 1 >= detail::kMaxDepth) return false;
    const uint32_t index = push(Type::Array);
    ++p_;
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      close(index);
      return true;
    }
  }

  bool literal(std::string_view word, Type t, uint64_t bits) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    push(t, bits);
    return true;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    // The conversion rounds correctly, as Parse does; overflow and underflow
    // are Parse's to judge.
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || ptr != p_) return false;
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof d);
    std::memcpy(&bits, &d, sizeof d);
    push(Type::Number, bits);
    return true;
  }

  // The first byte at or after p that needs a closer look in a string: a
  // quote, a backslash, a control character or a byte of a multi-byte
  // sequence.
  const char* plainRun(const char* p) const {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(' ');
    while (end_ - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A signed comparison takes the bytes from 0x80 up for negative.
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
          _mm_cmplt_epi8(v, space));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) return p + __builtin_ctz(mask);
      p += 16;
    }
#endif
    while (p != end_) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
      ++p;
    }
    return p;
  }

  // The length of the valid UTF-8 sequence of two to four bytes at p, or 0.
  size_t sequence(const char* p) const {
    const auto at = [&](size_t i) -> unsigned {
      return p + i < end_ ? static_cast<unsigned char>(p[i]) : 0u;
    };
    const auto cont = [](unsigned b) { return (b & 0xC0u) == 0x80u; };
    const unsigned b0 = at(0);
    const unsigned b1 = at(1);
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(b1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
      return b1 >= lo && b1 <= hi && cont(at(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return b1 >= lo && b1 <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    return 0;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits at p, or -1.
  long hex4(const char* p) const {
    if (end_ - p < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hexValue(p[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  static void appendUTF8(std::string& out, unsigned long r) {
    const auto byte = [](unsigned long b) { return static_cast<char>(b); };
    if (r < 0x80) {
      out += byte(r);
    } else if (r < 0x800) {
      out += byte(0xC0 | (r >> 6));
      out += byte(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += byte(0xE0 | (r >> 12));
      out += byte(0x80 | ((r >> 6) & 0x3F));
      out += byte(0x80 | (r & 0x3F));
    } else {
      out += byte(0xF0 | (r >> 18));
      out += byte(0x80 | ((r >> 12) & 0x3F));
      out += byte(0x80 | ((r >> 6) & 0x3F));
      out += byte(0x80 | (r & 0x3F));
    }
  }

  // The escape after the backslash at p_, appended to the arena; p_ moves
  // past it.
  bool escape() {
    std::string& out = doc_.arena_;
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    long v = hex4(p_);
    if (v < 0) return false;
    p_ += 4;
    if (v >= 0xDC00 && v <= 0xDFFF) return false;
    if (v >= 0xD800 && v <= 0xDBFF) {
      // Only a whole pair; a lone half is Parse's to replace.
      if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
      const long low = hex4(p_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      p_ += 6;
      v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUTF8(out, static_cast<unsigned long>(v));
    return true;
  }

  // A string at p_ (its opening quote), added as a node.
  bool string() {
    ++p_;
    const char* start = p_;
    p_ = plainRun(p_);
    if (p_ != end_ && *p_ == '"') {  // the common case: nothing to decode or check
      push(Type::String, static_cast<uint64_t>(start - begin_) << 32 |
                             static_cast<uint64_t>(p_ - start));
      ++p_;
      return true;
    }
    return decodedString(start);
  }

  // The rest of a string that began at `start`, where p_ stops at an escape,
  // a byte of a multi-byte sequence or a fault.
  bool decodedString(const char* start) {
    std::string& arena = doc_.arena_;
    size_t arena_start = 0;
    bool in_arena = false;
    const char* run = start;  // the plain bytes not yet copied to the arena
    for (;;) {
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        if (!in_arena) {
          in_arena = true;
          arena_start = arena.size();
        }
        arena.append(run, p_);
        if (!escape()) return false;
        run = p_;
      } else {
        const size_t n = sequence(p_);
        if (n == 0) return false;  // a control character or invalid UTF-8
        p_ += n;
      }
      p_ = plainRun(p_);
    }
    uint64_t off = 0;
    uint64_t len = 0;
    if (in_arena) {
      arena.append(run, p_);
      off = arena_start;
      len = arena.size() - arena_start;
      if (arena.size() >= std::numeric_limits<uint32_t>::max()) return false;
    } else {
      off = static_cast<uint64_t>(start - begin_);
      len = static_cast<uint64_t>(p_ - start);
    }
    ++p_;
    push(Type::String, off << 32 | len, in_arena);
    return true;
  }

  Doc& doc_;
  const char* begin_;
  const char* p_;
  const char* end_;
  uint32_t count_ = 0;  // the entries written
};

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether two texts of the same length are equal without regard to ASCII
// letter case.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<Doc> Doc::ReadOrdinary(std::string_view text) {
  Doc doc;
  doc.text_ = text;
  if (!DocReader(doc).run()) return std::nullopt;
  return doc;
}

Result<Doc> Doc::Parse(std::string_view text) {
  if (std::optional<Doc> doc = ReadOrdinary(text)) return std::move(*doc);
  Result<Value> v = json::Parse(text);
  if (!v.ok()) return std::move(v).error();
  Doc read;
  read.addValue(v.value());
  return read;
}

void Doc::addString(std::string_view s) {
  Entry e;
  e.type = static_cast<uint8_t>(Type::String);
  e.in_arena = true;
  e.end = static_cast<uint32_t>(entries_.size() + 1);
  e.bits = static_cast<uint64_t>(arena_.size()) << 32 | s.size();
  arena_.append(s);
  entries_.push_back(e);
}

void Doc::addValue(const Value& v) {
  const auto index = static_cast<uint32_t>(entries_.size());
  Entry e;
  e.type = static_cast<uint8_t>(v.type());
  switch (v.type()) {
    case Type::Null: break;
    case Type::Bool: e.bits = v.asBool() ? 1 : 0; break;
    case Type::Number: {
      const double d = v.asNumber();
      std::memcpy(&e.bits, &d, sizeof d);
      break;
    }
    case Type::String: return addString(v.asString());
    case Type::Array:
    case Type::Object: break;
  }
  entries_.push_back(e);
  if (v.isArray()) {
    for (const Value& x : v.asArray()) addValue(x);
  } else if (v.isObject()) {
    for (const auto& [name, x] : v.asObject()) {
      addString(name);
      addValue(x);
    }
  }
  entries_[index].end = static_cast<uint32_t>(entries_.size());
}

double Node::asNumber() const {
  double d = 0;
  std::memcpy(&d, &doc_->entries_[index_].bits, sizeof d);
  return d;
}

Node Node::findFold(std::string_view key) const {
  Node out;
  findFoldEach(std::span<const std::string_view>(&key, 1), std::span<Node>(&out, 1));
  return out;
}

void Node::findFoldEach(std::span<const std::string_view> keys, std::span<Node> out) const {
  assert(keys.size() == out.size() && "one result per key");
  for (Node& n : out) n = Node();
  if (!present() || !isObject()) return;
  constexpr size_t kMaxKeys = 32;
  assert(keys.size() <= kMaxKeys && "a record of at most 32 fields");
  bool exact[kMaxKeys] = {};  // per key: whether `out` holds an exact match
  const std::vector<Doc::Entry>& entries = doc_->entries_;
  // Records tend to list their members in the order of the keys: the search
  // for a name starts after the key the previous name matched.
  size_t hint = 0;
  for (uint32_t i = index_ + 1, last = end(); i < last; i = entries[i + 1].end) {
    const Doc::Entry& name_entry = entries[i];
    const auto size = static_cast<size_t>(name_entry.bits & 0xFFFFFFFFu);
    for (size_t n = 0, k = hint; n < keys.size(); ++n, k = k + 1 == keys.size() ? 0 : k + 1) {
      if (keys[k].size() != size) continue;
      const std::string_view name = doc_->stringAt(name_entry);
      const bool same = name == keys[k];
      if (!same && !equalFoldASCII(name, keys[k])) continue;
      // The keys differ from each other without regard to case, so this
      // name matches no other.
      hint = k + 1 == keys.size() ? 0 : k + 1;
      if (same) {
        out[k] = Node(doc_, i + 1);
        exact[k] = true;
      } else if (!exact[k] &&
                 (!out[k].present() ||
                  name <= doc_->stringAt(entries[out[k].index_ - 1]))) {
        out[k] = Node(doc_, i + 1);
      }
      break;
    }
  }
}

Value Node::toValue() const {
  switch (type()) {
    case Type::Null: return Value();
    case Type::Bool: return asBool();
    case Type::Number: return asNumber();
    case Type::String: return std::string(asString());
    case Type::Array: {
      Array out;
      forEachElement([&](Node e) { out.push_back(e.toValue()); });
      return out;
    }
    case Type::Object: {
      Object out;
      forEachMember([&](std::string_view name, Node v) {
        out.insert_or_assign(std::string(name), v.toValue());  // the last duplicate wins
      });
      return out;
    }
  }
  return Value();
}

}  // namespace drova::json
