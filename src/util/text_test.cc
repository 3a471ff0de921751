#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace drova::util {
namespace {

TEST(IsSpace, UnicodeWhiteSpaceOnly) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
                     U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<unsigned>(r);
  }
  // Zero-width and format characters look blank but are not white space.
  for (char32_t r : {U'a', U'\0', U'\u200b', U'\u180e', U'\ufeff', U'\u0084', U'\u200c', U'\u3001'}) {
    EXPECT_FALSE(IsSpace(r)) << static_cast<unsigned>(r);
  }
}

TEST(Trim, UnicodeAndAsciiFlavours) {
  struct Case {
    std::string_view name, in, space, right, ascii;
  };
  const Case cases[] = {
      {"ascii blanks", " \t x y \r\n", "x y", " \t x y", "x y"},
      {"all blank", " \t\v\f ", "", "", ""},
      {"empty", "", "", "", ""},
      {"no-break and em spaces", "\xc2\xa0 x \xe2\x80\x83\n", "x", "\xc2\xa0 x", "\xc2\xa0 x \xe2\x80\x83"},
      {"ideographic and line separators", "\xe3\x80\x80x\xe2\x80\xa8", "x", "\xe3\x80\x80x", "\xe3\x80\x80x\xe2\x80\xa8"},
      {"an invalid byte is no space", "\xff x\x80", "\xff x\x80", "\xff x\x80", "\xff x\x80"},
      {"a stray continuation byte of a space stays", "x\x80\x80", "x\x80\x80", "x\x80\x80", "x\x80\x80"},
      {"half a space at the end stays", "x \xe2\x80", "x \xe2\x80", "x \xe2\x80", "x \xe2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimSpace(c.in), c.space);
    EXPECT_EQ(TrimRightSpace(c.in), c.right);
    EXPECT_EQ(TrimAsciiSpace(c.in), c.ascii);
  }
}

TEST(PadRight, CountsCharactersNotBytes) {
  EXPECT_EQ(PadRight("\u00e9", 3), "\u00e9  ");
  EXPECT_EQ(PadRight("abcd", 2), "abcd");
  EXPECT_EQ(PadRight("", 2), "  ");
  EXPECT_EQ(PadRight("a\xff", 3), "a\xff ");  // an invalid byte counts as one
  std::string out = "x:";
  AppendPadding(out, "\u2026ab", 5);
  EXPECT_EQ(out, "x:  ");
}

TEST(Truncate, CutsOnACharacterBoundary) {
  struct Case {
    std::string_view in;
    size_t limit;
    std::string_view want;
  };
  const Case cases[] = {
      {"hello", 0, "hello"},
      {"hello", 5, "hello"},
      {"hello", 4, "hel\u2026"},
      {"hello", 2, "h\u2026"},
      {"hello", 1, "h"},
      {"", 1, ""},
      {"\u00e9t\u00e9", 3, "\u00e9\u2026"},           // the cut after byte 2 ends é exactly
      {"a\u00e9b", 3, "a\u2026"},                       // the cut after byte 2 falls inside é
      {"\u00e9\u00e9", 1, ""},                          // not even one character fits
      {"ab\u20ac\u20ac", 4, "ab\u2026"},                // inside a three-byte €, one byte in
      {"ab\u20accd", 5, "ab\u2026"},                    // inside €, two bytes in
      {"a\U0001F600b", 4, "a\u2026"},                   // inside a four-byte character
      {"a\U0001F600bc", 6, "a\U0001F600\u2026"},        // the character ends at the cut
      {"\xff\xfe\xfd", 2, "\xff\u2026"},                // not UTF-8: cut as counted
      {"a\x80\x80\x80\x80z", 4, "a\x80\x80\u2026"},     // continuation bytes without a lead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.limit));
    EXPECT_EQ(Truncate(c.in, c.limit), c.want);
  }
  // In place, after what the line already holds.
  std::string line = "name  \u00e9t\u00e9";
  EXPECT_TRUE(TruncateInPlace(line, 6, 3));
  EXPECT_EQ(line, "name  \u00e9\u2026");
  EXPECT_FALSE(TruncateInPlace(line, 6, 10));
}

TEST(Join, PutsTheSeparatorBetweenWords) {
  EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Join(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(Join(std::vector<std::string>{"a", "b", "c"}, "|"), "a|b|c");
}

}  // namespace
}  // namespace drova::util
