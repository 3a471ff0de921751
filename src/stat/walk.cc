#include "stat/walk.h"

#include <charconv>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace drova::stat::detail {

namespace {

// Reads a segment as a decimal integer, optionally signed, that fits in 64 bits.
bool parseIndex(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

Path ParsePath(std::string_view path) {
  Path out;
  if (path.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    const std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    Segment s;
    s.name = std::string(seg);
    int64_t idx = 0;
    if (parseIndex(seg, idx) && idx >= 0) {
      s.is_index = true;
      s.index = static_cast<uint64_t>(idx);
    }
    out.push_back(std::move(s));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

namespace {

// Bytes copied as they are inside a string literal: printable ASCII but for
// the quote, the backslash and < > &; every byte of a multi-byte sequence
// except 0xE2, which may start U+2028 or U+2029.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0; c < 256; ++c) {
      plain[c] = c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c != 0xE2;
    }
  }
};
constexpr PlainBytes kPlain;
constexpr char kHex[] = "0123456789abcdef";

// The index of the first byte at or after `i` that is not plain, or n. Looks
// at 16 bytes at a time where SSE2 is there.
size_t skipPlain(const unsigned char* p, size_t i, size_t n) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  const __m128i control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, e2)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));  // v <= 0x1F
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && kPlain.plain[p[i]]) ++i;
  return i;
}

template <class Out>
void appendString(Out& out, std::string_view s) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t start = 0;
  for (size_t i = 0; i < n;) {
    i = skipPlain(p, i, n);
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c == 0xE2) {
      if (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out.append(s.data() + start, i - start);
        out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
        start = i;
      } else {
        ++i;
      }
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    start = i;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

}  // namespace

void AppendString(std::string& out, std::string_view s) { appendString(out, s); }
void AppendString(OutBuf& out, std::string_view s) { appendString(out, s); }

}  // namespace drova::stat::detail
