#include "json/scan.h"

#include <cmath>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "util/format.h"
#include "util/unicode.h"

namespace drova::json::detail {

namespace {

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at the fault, quoted as in "invalid character 'x' ...".
std::string quoteChar(std::string_view text, size_t pos) {
  util::DecodedRune d = util::DecodeRune(text, pos);
  if (d.rune == '\'') return R"('\'')";
  if (d.rune == '"') return R"('"')";
  std::string q = util::Quote(text.substr(pos, d.len));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  Scan run() {
    document();
    return std::move(out_);
  }

 private:
  bool atEnd() const { return pos_ >= t_.size(); }
  char peek() const { return t_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool fail(std::string msg) {
    out_.error = std::move(msg);
    return false;
  }

  // Fails at the current position: the end of the input, or the character there.
  bool failHere(std::string_view context) {
    if (atEnd()) return fail(std::string(kUnexpectedEnd));
    return fail("invalid character " + quoteChar(t_, pos_) + " " + std::string(context));
  }

  void document() {
    skipSpace();
    for (;;) {
      // A value is expected here.
      if (!value()) return;
      // Close every container that ends after it, then find the next value.
      for (;;) {
        if (stack_.size() == 1 && stack_[0] == '{') out_.members.push_back({member_start_, pos_});
        skipSpace();
        if (stack_.empty()) {
          if (!atEnd()) failHere("after top-level value");
          return;
        }
        const bool in_array = stack_.back() == '[';
        if (atEnd()) {
          failHere("");
          return;
        }
        if (peek() == ',') {
          ++pos_;
          skipSpace();
          if (!in_array && !key()) return;
          break;
        }
        if (peek() == (in_array ? ']' : '}')) {
          ++pos_;
          stack_.pop_back();
          continue;
        }
        failHere(in_array ? "after array element" : "after object key:value pair");
        return;
      }
    }
  }

  // Reads one value; a container is only opened (and its first key read), the
  // loop in document() reads its elements. Leaves pos_ after what it read.
  bool value() {
    for (;;) {
      skipSpace();
      if (stack_.size() == 1 && stack_[0] == '{') member_start_ = pos_;
      if (atEnd()) return fail(std::string(kUnexpectedEnd));
      const char c = peek();
      if (c == '[' || c == '{') {
        if (stack_.size() >= kMaxDepth) return fail("exceeded max depth");
        stack_.push_back(c);
        ++pos_;
        skipSpace();
        if (!atEnd() && peek() == (c == '[' ? ']' : '}')) {
          ++pos_;
          stack_.pop_back();
          return true;
        }
        if (c == '{' && !key()) return false;
        continue;  // the first element or member value
      }
      if (c == '"') return string();
      if (c == '-' || isDigit(c)) return number();
      if (c == 't') return literal("true");
      if (c == 'f') return literal("false");
      if (c == 'n') return literal("null");
      return failHere("looking for beginning of value");
    }
  }

  // Reads `"name" :` of an object member.
  bool key() {
    skipSpace();
    if (atEnd() || peek() != '"') return failHere("looking for beginning of object key string");
    if (!string()) return false;
    skipSpace();
    if (atEnd() || peek() != ':') return failHere("after object key");
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (atEnd()) return fail(std::string(kUnexpectedEnd));
      if (peek() != word[i]) {
        return failHere("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
      }
    }
    return true;
  }

  // Reads four hex digits after "\u" at pos_; -1 on a fault (error set).
  long hex4() {
    long v = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (atEnd()) {
        fail(std::string(kUnexpectedEnd));
        return -1;
      }
      const int h = hexValue(peek());
      if (h < 0) {
        failHere("in \\u hexadecimal character escape");
        return -1;
      }
      v = v * 16 + h;
    }
    return v;
  }

  bool isLowSurrogateEscapeAt(size_t p) const {
    if (p + 6 > t_.size() || t_[p] != '\\' || t_[p + 1] != 'u') return false;
    long v = 0;
    for (size_t i = p + 2; i < p + 6; ++i) {
      const int h = hexValue(t_[i]);
      if (h < 0) return false;
      v = v * 16 + h;
    }
    return v >= 0xDC00 && v <= 0xDFFF;
  }

  bool string() {
    ++pos_;  // the opening quote
    for (;;) {
      if (atEnd()) return fail(std::string(kUnexpectedEnd));
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return failHere("in string literal");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      const size_t escape = pos_;
      ++pos_;
      if (atEnd()) return fail(std::string(kUnexpectedEnd));
      const char e = peek();
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
          e == 't') {
        ++pos_;
        continue;
      }
      if (e != 'u') return failHere("in string escape code");
      ++pos_;
      const long v = hex4();
      if (v < 0) return false;
      if (v >= 0xD800 && v <= 0xDBFF && isLowSurrogateEscapeAt(pos_)) {
        pos_ += 6;  // a valid pair
      } else if (v >= 0xD800 && v <= 0xDFFF) {
        // A surrogate on its own reads as the replacement character.
        out_.fixes.push_back({escape, pos_, "\\ufffd"});
      }
    }
  }

  bool number() {
    const size_t start = pos_;
    bool integer = true;
    if (peek() == '-') {
      ++pos_;
      if (atEnd()) return fail(std::string(kUnexpectedEnd));
      if (!isDigit(peek())) return failHere("in numeric literal");
    }
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
      integer = false;
      ++pos_;
      if (atEnd()) return fail(std::string(kUnexpectedEnd));
      if (!isDigit(peek())) return failHere("after decimal point in numeric literal");
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd()) return fail(std::string(kUnexpectedEnd));
      if (!isDigit(peek())) return failHere("in exponent of numeric literal");
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    const std::string_view token = t_.substr(start, pos_ - start);
    const size_t digits = token.size() - (token[0] == '-' ? 1 : 0);
    // Every number is a double: an integer the fast parser would hold in 64
    // bits (or refuse) is read as the double it stands for, and -0 keeps its sign.
    if (integer && (digits >= 19 || token == "-0")) out_.fixes.push_back({pos_, pos_, ".0"});
    if (!integer || digits > 300) {
      const std::string copy(token);
      if (std::isinf(std::strtod(copy.c_str(), nullptr))) {
        return fail("number " + copy + " is out of range");
      }
    }
    return true;
  }

  std::string_view t_;
  size_t pos_ = 0;
  std::string stack_;  // the open containers, '[' or '{'
  size_t member_start_ = 0;
  Scan out_;
};

}  // namespace

Scan ScanText(std::string_view text) { return Scanner(text).run(); }

std::string ApplyFixes(std::string_view text, const std::vector<Fix>& fixes) {
  std::string out;
  out.reserve(text.size() + 2 * fixes.size());
  size_t at = 0;
  for (const Fix& f : fixes) {
    out.append(text.substr(at, f.begin - at));
    out.append(f.text);
    at = f.end;
  }
  out.append(text.substr(at));
  return out;
}

namespace {

// Whether the "-0" at `at` is the number -0 (the 0 is not followed by more of
// a number), or may be.
bool negativeZeroAt(std::string_view t, size_t at) {
  if (at + 2 >= t.size()) return true;
  const char next = t[at + 2];
  return !(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E';
}

}  // namespace

bool MayHoldNegativeZero(std::string_view t) {
  size_t i = 0;
#ifdef __SSE2__
  // Dates and identifiers are full of dashes: find "-0" pairs 16 at a time.
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i zero = _mm_set1_epi8('0');
  for (; i + 17 <= t.size(); i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, dash), _mm_cmpeq_epi8(b, zero))));
    while (mask != 0) {
      if (negativeZeroAt(t, i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i + 1 < t.size(); ++i) {
    if (t[i] == '-' && t[i + 1] == '0' && negativeZeroAt(t, i)) return true;
  }
  return false;
}

}  // namespace drova::json::detail
