/*
 * Checks duration parsing and formatting against tables of texts and nanosecond counts. Accepted
 * texts are compared by count, rejected ones by their exact message, and formatted values by their
 * exact text. The closing test feeds formatted text back to the parser, which ties the two
 * notations together. Rows at the limits of int64_t matter most, because a negative duration
 * reaches one nanosecond further than a positive one.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace drova::util {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ParseDuration, Accepts) {
  struct Case {
    std::string_view in;
    Duration want;
  };
  // The integer part stays in uint64_t, so 9007199254740993 (2^53 + 1), which a double cannot
  // hold, survives. Only the fraction passes through a double: 3333333333333333333 * (3.6e12 /
  // 1e19) rounds to 1.2e12 ns before the truncating cast, which gives the 20 minutes.
  const Case cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"0s", Duration(0)},
      {"2s", seconds(2)},
      {"300ms", milliseconds(300)},
      {"1m30s", seconds(90)},
      {"-1m30s", seconds(-90)},
      {"+5s", seconds(5)},
      {"1.5h", minutes(90)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"10ns", nanoseconds(10)},
      {"3us", microseconds(3)},
      {"3\u00b5s", microseconds(3)},
      {"3\u03bcs", microseconds(3)},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) +
                              nanoseconds(6)},
      {"39h9m14.425s", milliseconds(140954425)},
      {"52763797000ns", nanoseconds(52763797000)},
      {"0.3333333333333333333h", minutes(20)},
      // More fraction digits than 63 bits hold only stop adding precision.
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", nanoseconds(2988372539827)},
      {"9007199254740993ns", nanoseconds(9007199254740993)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"9223372036.854775807s", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"-9223372036.854775808s", nanoseconds(kMin)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Duration> got = ParseDuration(c.in);
    ASSERT_TRUE(got.ok()) << got.error().msg;
    EXPECT_EQ(got.value().count(), c.want.count());
  }
}

TEST(ParseDuration, RejectsWithGoMessages) {
  struct Case {
    std::string_view in, want;
  };
  // The limits fail at different points. 3000000h exceeds 2^63 / 3.6e12 = 2562047 and is refused
  // before the multiplication. 9223372036854775808ns is exactly 2^63, which the digit loop lets
  // through for the negative case, so the final check refuses it. A unit name runs up to the next
  // digit or point, which is why " s" keeps its space. The expected texts are raw strings, so the
  // byte 0xff must appear as the four characters \xff.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"1s2", R"(time: missing unit in duration "1s2")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1\xffs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Duration> got = ParseDuration(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().msg, c.want);
    EXPECT_TRUE(got.error().plain);
  }
}

TEST(FormatDuration, GoNotation) {
  struct Case {
    Duration in;
    std::string_view want;
  };
  // 1100 ns takes three fraction digits: the two trailing zeros are dropped, then "1", the point
  // and the whole "1" are written from right to left. Once minutes appear, zero seconds are still
  // written, hence "10m0s". kMin is negated as an unsigned value, since its magnitude does not fit
  // int64_t.
  const Case cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(2), "2\u00b5s"},
      {microseconds(1500), "1.5ms"},
      {milliseconds(300), "300ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(30), "30s"},
      {seconds(90), "1m30s"},
      {minutes(10), "10m0s"},
      {hours(1), "1h0m0s"},
      {hours(1) + nanoseconds(1), "1h0m0.000000001s"},
      {seconds(-90), "-1m30s"},
      {nanoseconds(-1), "-1ns"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.in), c.want);
  }
}

TEST(FormatDuration, ReadsBackThroughParse) {
  // The values cover each unit the formatter picks, and both extremes. 1'234'567 becomes
  // "1.234567ms" and reads back as 1'000'000 + 234567.
  for (int64_t ns : {int64_t{1}, int64_t{999}, int64_t{1'234'567}, int64_t{61'000'000'001}, kMax, kMin}) {
    Result<Duration> back = ParseDuration(FormatDuration(nanoseconds(ns)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().count(), ns);
  }
}

}  // namespace
}  // namespace drova::util
