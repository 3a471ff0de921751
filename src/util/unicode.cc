/*
 * Converts between UTF-8 bytes and code points, and builds counting, validation and case mapping
 * on top. DecodeRune alone judges whether a non-ASCII sequence is well formed, and the loops
 * advance by the length it returns. That length is at least 1 while the index is inside the text,
 * so they come to an end. ASCII bytes skip the decoder as a shortcut.
 */
#include "util/unicode.h"

#include <cstdint>

namespace drova::util {

namespace {

uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

bool isCont(uint8_t b, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return b >= lo && b <= hi; }

template <class MapRune>
std::string mapRunes(std::string_view s, MapRune map) {
  std::string out;
  // Only a first guess: a mapping can change the encoded length, as from U+212A (three bytes) to k
  // (one byte).
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (byteAt(s, i) < 0x80) {
      AppendRune(out, map(char32_t{byteAt(s, i)}));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    // Both tests are needed: a U+FFFD really present in the text (EF BF BD) has length 3 and is
    // mapped like any other rune.
    if (d.rune == kRuneError && d.len == 1) {
      out.push_back(s[i]);  // not UTF-8: keep the byte untouched
    } else {
      AppendRune(out, map(d.rune));
    }
    i += d.len;
  }
  return out;
}

}  // namespace

DecodedRune DecodeRune(std::string_view s, size_t i) {
  if (i >= s.size()) return {kRuneError, 0};
  const uint8_t b0 = byteAt(s, i);
  if (b0 < 0x80) return {b0, 1};
  const size_t left = s.size() - i;
  // The second byte's range depends on the first, which rules out overlong
  // forms, surrogates and values above U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && isCont(byteAt(s, i + 1))) {
      // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
      return {(char32_t{b0} & 0x1F) << 6 | (char32_t{byteAt(s, i + 1)} & 0x3F), 2};
    }
    return {kRuneError, 1};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0, a second byte below A0 would encode a value under U+0800; after ED, one above 9F
    // would reach the surrogates at U+D800.
    const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    if (left >= 3 && isCont(byteAt(s, i + 1), lo, hi) && isCont(byteAt(s, i + 2))) {
      return {(char32_t{b0} & 0x0F) << 12 | (char32_t{byteAt(s, i + 1)} & 0x3F) << 6 |
                  (char32_t{byteAt(s, i + 2)} & 0x3F),
              3};
    }
    return {kRuneError, 1};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is U+10FFFF,
    // the last one allowed.
    const uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (left >= 4 && isCont(byteAt(s, i + 1), lo, hi) && isCont(byteAt(s, i + 2)) &&
        isCont(byteAt(s, i + 3))) {
      return {(char32_t{b0} & 0x07) << 18 | (char32_t{byteAt(s, i + 1)} & 0x3F) << 12 |
                  (char32_t{byteAt(s, i + 2)} & 0x3F) << 6 | (char32_t{byteAt(s, i + 3)} & 0x3F),
              4};
    }
  }
  // Reached by stray continuation bytes, C0, C1, F5 to FF, and four-byte forms that failed above.
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so a bad value is written by the three-byte branch as EF
  // BF BD.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // U+20AC becomes E2 82 AC: its top 4 bits are 2, the next 6 are 0x02 and the last 6 are 0x2C.
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    // One step per rune or bad byte: E2 82 x takes three steps of length 1.
    i += byteAt(s, i) < 0x80 ? 1 : DecodeRune(s, i).len;
  }
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (byteAt(s, i) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    if (d.rune == kRuneError && d.len == 1) return false;
    i += d.len;
  }
  return true;
}

std::string ToUpper(std::string_view utf8) { return mapRunes(utf8, ToUpperRune); }
std::string ToLower(std::string_view utf8) { return mapRunes(utf8, ToLowerRune); }

}  // namespace drova::util
