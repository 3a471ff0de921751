/*
 * Table-driven checks of the text helpers: string quoting, the printable test, number layouts and
 * shell words. The tables sit on the edges where the output form changes, such as the exponent
 * limits or the step from valid to invalid UTF-8. SCOPED_TRACE names the failing row, so one
 * failure does not hide the others.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

namespace drova::util {
namespace {

TEST(Quote, EscapesLikeGoQuote) {
  struct Case {
    std::string_view name, in, want;
  };
  // The row of other controls gives its length explicitly, because its first byte is NUL and would
  // end a view built from the bare literal. The malformed UTF-8 rows expect one \x escape for each
  // byte, whereas a properly encoded U+FFFD stays as it is: the rune value alone cannot tell the
  // two apart, only the decoded length can.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain ascii", "abc 123", R"("abc 123")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named control escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls as \\x", std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"printable unicode kept", "h\u00e9llo \u65e5\u672c \U0001F600", "\"h\u00e9llo \u65e5\u672c \U0001F600\""},
      {"C1 control as \\u", "\u0085", R"("\u0085")"},
      {"no-break space is not printable", "\u00a0", R"("\u00a0")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"private use above U+FFFF", "\U000F0000", R"("\U000f0000")"},
      {"zero width joiner (format char)", "\u200d", R"("\u200d")"},
      {"stray continuation byte", "a\x80z", R"("a\x80z")"},
      {"truncated sequence, each byte", "\xe2\x82", R"("\xe2\x82")"},
      {"overlong encoding", "\xc0\xaf", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"encoded replacement char kept", "\ufffd", "\"\ufffd\""},
      {"single quote kept", "it's", R"("it's")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(IsPrint, FollowsCategoriesAndAsciiBlank) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_TRUE(IsPrint(U'\u00e9'));     // letter
  EXPECT_TRUE(IsPrint(U'\u0301'));     // combining mark
  EXPECT_TRUE(IsPrint(U'\u00bd'));     // number
  EXPECT_TRUE(IsPrint(U'\u20ac'));     // symbol
  EXPECT_TRUE(IsPrint(U'\U0001F600'));  // emoji symbol
  EXPECT_FALSE(IsPrint('\t'));
  EXPECT_FALSE(IsPrint(0x7F));
  EXPECT_FALSE(IsPrint(U'\u00a0'));  // space separators other than the blank
  EXPECT_FALSE(IsPrint(U'\u3000'));
  EXPECT_FALSE(IsPrint(U'\u00ad'));  // soft hyphen, a format character
  // Surrogates are written as plain numbers, since a character literal cannot name one.
  EXPECT_FALSE(IsPrint(0xD800));
  EXPECT_FALSE(IsPrint(0xE000));  // private use
  EXPECT_FALSE(IsPrint(0x10FFFF));
  // One past the last Unicode code point.
  EXPECT_FALSE(IsPrint(0x110000));
}

TEST(FormatG, ShortestWithExponentOutsideSixDigits) {
  struct Case {
    double in;
    std::string_view want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 999999 and 1e6 straddle the upper switch to exponent form, 0.0001 and 0.00001 the lower one.
  // The sum 0.1 + 0.2 needs 17 digits to read back exactly, and 5e-324 and 1.7976931348623157e308
  // are the smallest and largest positive doubles.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {500, "500"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {100000, "100000"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.2345675e6, "1.2345675e+06"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-1.5e-300, "-1.5e-300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatG(c.in), c.want);
  }
}

TEST(FormatFloat, FixedAndExponentLayouts) {
  // An explicit 'f' never switches to an exponent, however large or small the number is.
  EXPECT_EQ(FormatFloat(1e20, 'f'), "100000000000000000000");
  EXPECT_EQ(FormatFloat(1.5e-7, 'f'), "0.00000015");
  EXPECT_EQ(FormatFloat(123.456, 'f'), "123.456");
  EXPECT_EQ(FormatFloat(0, 'e'), "0e+00");
  EXPECT_EQ(FormatFloat(123.456, 'e'), "1.23456e+02");
  // Two exponent digits are a minimum, so three are written in full here.
  EXPECT_EQ(FormatFloat(-1e-300, 'e'), "-1e-300");
}

TEST(ShellWord, QuotesOnlyWhatTheShellWouldChange) {
  struct Case {
    std::string_view in, want;
  };
  // The second row holds every punctuation mark that may stay bare. The last one shows that a
  // non-ASCII letter forces quotes although its bytes pass through unchanged.
  const Case cases[] = {
      {"J1", "J1"},
      {"a-b_c.d/e:f@g+h=i,j%k", "a-b_c.d/e:f@g+h=i,j%k"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf x)", "'$(rm -rf x)'"},
      {"caf\u00e9", "'caf\u00e9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ShellWord(c.in), c.want);
  }
}

}  // namespace
}  // namespace drova::util
