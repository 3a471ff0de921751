#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drova::util {

// The replacement character that stands for each byte of invalid UTF-8.
inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  size_t len;  // bytes taken from the text: 1..4, 0 only at the end of the text
};

// DecodeRune reads the UTF-8 sequence that starts at byte `i` of `s`. A byte
// that does not begin a valid sequence (a stray continuation byte, a truncated
// or overlong sequence, a surrogate, a value above U+10FFFF) gives U+FFFD with
// length 1, so the next call starts at the following byte. At or past the end
// of `s` it gives U+FFFD with length 0.
DecodedRune DecodeRune(std::string_view s, size_t i);

// AppendRune appends the UTF-8 encoding of `r`; a surrogate or a value above
// U+10FFFF is appended as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// RuneCount is the number of runes in `s`, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

// ValidUTF8 reports whether `s` is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

// IsLetter: a letter of any script (general category L). IsDigit: a decimal
// digit of any script (general category Nd).
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);

// Simple one-to-one case mappings of single runes; runes without a mapping
// (and those whose full mapping is more than one rune, like U+00DF) map to
// themselves.
char32_t ToUpperRune(char32_t r);
char32_t ToLowerRune(char32_t r);

// ToUpper and ToLower map every rune of `utf8`; bytes that are not valid UTF-8
// are kept as they are.
std::string ToUpper(std::string_view utf8);
std::string ToLower(std::string_view utf8);

}  // namespace drova::util
