#include "util/text.h"

#include "util/unicode.h"

namespace drova::util {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

unsigned char byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// The trims look at bytes rather than decoding: every white-space character
// has one encoding, and stat trims each line of its input with them.

// The length of the white-space character that ends `s`, 0 if none.
size_t spaceSuffix(std::string_view s) {
  const size_t n = s.size();
  if (n == 0) return 0;
  const unsigned char last = byteAt(s, n - 1);
  if (last < 0x80) return IsAsciiSpace(static_cast<char>(last)) ? 1 : 0;
  if (n >= 2 && byteAt(s, n - 2) == 0xC2 && (last == 0x85 || last == 0xA0)) return 2;
  if (n < 3) return 0;
  const unsigned char b0 = byteAt(s, n - 3);
  const unsigned char b1 = byteAt(s, n - 2);
  if (b0 == 0xE1 && b1 == 0x9A && last == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80 && ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (b0 == 0xE2 && b1 == 0x81 && last == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && last == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the white-space character that starts `s`, 0 if none.
size_t spacePrefix(std::string_view s) {
  const size_t n = s.size();
  if (n == 0) return 0;
  const unsigned char b0 = byteAt(s, 0);
  if (b0 < 0x80) return IsAsciiSpace(static_cast<char>(b0)) ? 1 : 0;
  if (n >= 2 && b0 == 0xC2) {
    const unsigned char b1 = byteAt(s, 1);
    return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
  }
  if (n < 3) return 0;
  return spaceSuffix(s.substr(0, 3)) == 3 ? 3 : 0;
}

// boundary moves a cut at byte `n` of `s` back to the start of the character
// it falls in.
size_t boundary(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  size_t cut = n;
  // Step back over continuation bytes (at most three) to the lead byte.
  while (cut > 0 && n - cut < 3 && (byteAt(s, cut) & 0xC0) == 0x80) --cut;
  if ((byteAt(s, cut) & 0xC0) == 0x80) return n;  // not UTF-8 here: cut as counted
  if (cut < n) {
    // The character starting at `cut` must really extend past `n` to be kept whole.
    const DecodedRune d = DecodeRune(s, cut);
    if (d.len <= n - cut) return n;
  }
  return cut;
}

}  // namespace

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  for (size_t k = spacePrefix(s); k > 0; k = spacePrefix(s)) s.remove_prefix(k);
  return TrimRightSpace(s);
}

std::string_view TrimRightSpace(std::string_view s) {
  for (size_t k = spaceSuffix(s); k > 0; k = spaceSuffix(s)) s.remove_suffix(k);
  return s;
}

std::string_view TrimAsciiSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  AppendPadding(out, s, width);
  return out;
}

void AppendPadding(std::string& out, std::string_view text, size_t width) {
  const size_t runes = RuneCount(text);
  if (runes < width) out.append(width - runes, ' ');
}

std::string Truncate(std::string_view s, size_t limit) {
  std::string out(s);
  TruncateInPlace(out, 0, limit);
  return out;
}

bool TruncateInPlace(std::string& s, size_t start, size_t limit) {
  const size_t len = s.size() - start;
  if (limit == 0 || len <= limit) return false;
  const std::string_view text(s.data() + start, len);
  if (limit == 1) {
    s.resize(start + boundary(text, 1));
    return true;
  }
  s.resize(start + boundary(text, limit - 1));
  s.append(kEllipsis);
  return true;
}

std::string Join(std::span<const std::string> words, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(words[i]);
  }
  return out;
}

}  // namespace drova::util
