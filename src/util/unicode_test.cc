/*
 * Pins down the UTF-8 decoder and encoder at the edges of their ranges, then the counting and case
 * mapping that rest on them. Malformed input is expected to cost one byte at a time, in decoding
 * and counting alike, and to pass through case mapping unchanged. The case tests pick runes whose
 * mappings are irregular, where a fixed offset between upper and lower case would give wrong
 * results.
 */
#include "util/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace drova::util {
namespace {

TEST(DecodeRune, ValidSequences) {
  struct Case {
    std::string_view in;
    char32_t rune;
    size_t len;
  };
  // The values sit at the points where the length changes (U+07FF and U+0800, U+FFFF and U+10000)
  // and on both sides of the surrogate gap (U+D7FF and U+E000).
  const Case cases[] = {
      {"a", U'a', 1},
      {"\u00e9", U'\u00e9', 2},
      {"\u07ff", U'\u07ff', 2},
      {"\u0800", U'\u0800', 3},
      {"\ud7ff", U'\ud7ff', 3},
      {"\ue000", U'\ue000', 3},
      {"\uffff", U'\uffff', 3},
      {"\U00010000", U'\U00010000', 4},
      {"\U0010FFFF", U'\U0010FFFF', 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    DecodedRune d = DecodeRune(c.in, 0);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.len, c.len);
  }
}

// Each byte that does not start a valid sequence is one U+FFFD of length 1.
TEST(DecodeRune, InvalidBytesOneAtATime) {
  const std::string_view cases[] = {
      "\x80",              // stray continuation
      "\xbf",              //
      "\xc0\x80",          // overlong two-byte form
      "\xc1\xbf",          //
      "\xe0\x80\x80",      // overlong three-byte form
      "\xe0\x9f\xbf",      //
      "\xed\xa0\x80",      // surrogate U+D800
      "\xed\xbf\xbf",      // surrogate U+DFFF
      "\xf0\x80\x80\x80",  // overlong four-byte form
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  //
      "\xff",              //
      "\xe2\x82",          // truncated
      "\xe2\x82x",         //
      "\xf0\x9f\x98",      //
  };
  for (std::string_view in : cases) {
    // PrintToString escapes the bytes, so a failure message stays readable for input that is not
    // valid text.
    SCOPED_TRACE(testing::PrintToString(in));
    DecodedRune d = DecodeRune(in, 0);
    EXPECT_EQ(d.rune, kRuneError);
    EXPECT_EQ(d.len, 1u);
    EXPECT_FALSE(ValidUTF8(in));
  }
  // Length 0 tells the end of the text apart from a bad byte, which has the same rune but length
  // 1.
  EXPECT_EQ(DecodeRune("", 0).len, 0u);
  EXPECT_EQ(DecodeRune("ab", 2).len, 0u);
}

TEST(RuneCount, CountsInvalidBytesSingly) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("h\u00e9llo"), 5u);
  EXPECT_EQ(RuneCount("\U0001F600!"), 2u);
  // E2 needs two continuation bytes but meets x after one, so E2, 82 and x count separately.
  EXPECT_EQ(RuneCount("\xe2\x82x"), 3u);
  // The three bytes have the shape of one character but would encode the surrogate U+D800, so each
  // counts alone.
  EXPECT_EQ(RuneCount("\xed\xa0\x80"), 3u);
}

TEST(AppendRune, EncodesAndReplacesInvalid) {
  std::string out;
  for (char32_t r : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) AppendRune(out, r);
  EXPECT_EQ(out, "a\u00e9\u20ac\U0001F600");
  std::string bad;
  // The first surrogate and the first value past the Unicode range each become one U+FFFD.
  AppendRune(bad, 0xD800);
  AppendRune(bad, 0x110000);
  EXPECT_EQ(bad, "\ufffd\ufffd");
}

TEST(CaseMapping, SimpleOneToOne) {
  EXPECT_EQ(ToUpper("hello, world 1"), "HELLO, WORLD 1");
  EXPECT_EQ(ToLower("Hello, World"), "hello, world");
  EXPECT_EQ(ToUpper("stra\u00dfe \u00e9t\u00e9"), "STRA\u00dfE \u00c9T\u00c9");  // sharp s has no one-rune upper form
  // Final sigma U+03C2 shares its upper form with U+03C3, so the lower-casing on the next line
  // does not bring it back.
  EXPECT_EQ(ToUpper("\u03b1\u03b2\u03c2"), "\u0391\u0392\u03a3");
  EXPECT_EQ(ToLower("\u0391\u0392\u03a3"), "\u03b1\u03b2\u03c3");
  EXPECT_EQ(ToUpper("\u0101\u0103"), "\u0100\u0102");  // alternating block
  EXPECT_EQ(ToLower("\u0100\u0102"), "\u0101\u0103");
  EXPECT_EQ(ToUpper("\u0430\u044f"), "\u0410\u042f");  // Cyrillic
  EXPECT_EQ(ToLower("\U00010400"), "\U00010428");      // Deseret, beyond the BMP
  EXPECT_EQ(ToUpper("\u01c5"), "\u01c4");              // title-case digraph
  EXPECT_EQ(ToLower("\u01c5"), "\u01c6");
  // These characters have no case and map to themselves.
  EXPECT_EQ(ToUpper("\u65e5\u672c"), "\u65e5\u672c");
  // The micro sign's upper form lies in the Greek block, far from its own.
  EXPECT_EQ(ToUpperRune(U'\u00b5'), U'\u039c');
  EXPECT_EQ(ToLowerRune(U'\u212a'), U'k');  // Kelvin sign
}

TEST(CaseMapping, InvalidBytesKept) {
  // The letter after FF is still mapped, and the cut-off sequence at the end is copied byte by
  // byte.
  EXPECT_EQ(ToUpper("a\xffz\xe2\x82"), "A\xffZ\xe2\x82");
  EXPECT_EQ(ToLower("A\x80Z"), "a\x80z");
}

}  // namespace
}  // namespace drova::util
