// The fast texts written for every record must equal what the general JSON
// writer and the %g formatter give.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "stat/numtext.h"
#include "stat/outbuf.h"
#include "stat/scan.h"
#include "stat/walk.h"
#include "util/format.h"

namespace drova::stat::detail {
namespace {

TEST(NumberText, MatchesTheGeneralFormatters) {
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.0, -0.0, 1, -1, 0.5, 1e-7, 1e-6, 9.99999e-7, 1e-5, 1e-4, 123456.5, 1234567.5,
                                1e15, 1e15 - 1, 1e21, 0.58, 7.4, 999999.5, 1e-4, 0.00012, 123456789.123456, 999999999.5, 1e9 + 0.5, 1e21 - 65536, 9007199254740992.0, 9007199254740994.0,
                                1.7976931348623157e308, 5e-324, 0.1, 0.3, 2.5e-5, 100, 1e6, 1e22};
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 1000.0);
    values.push_back(std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 80) - 20));
    // Numbers with a few decimals take a short cut: cover it and its edges.
    const double scale = std::pow(10.0, static_cast<double>(rng() % 8));
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) / scale);
    values.push_back(std::nextafter(values.back(), 1e300));
  }
  for (double d : values) {
    SCOPED_TRACE(util::FormatG(d));
    std::string json;
    AppendJSONNumber(json, d);
    EXPECT_EQ(json, json::FormatNumber(d));
    std::string key;
    AppendKeyNumber(key, d);
    const std::string want =
        std::fabs(d) < 1e15 && d == std::trunc(d) ? std::to_string(static_cast<int64_t>(d)) : util::FormatG(d);
    EXPECT_EQ(key, want);
  }
}

TEST(StringText, MatchesTheGeneralWriter) {
  const std::string pieces[] = {"\u00e9", "\u2028", "\u2029", "\u20ac", "\u2027", "\U0001F600", "\xe2\x80", "abc"};
  std::mt19937 rng(3);
  OutBuf buf;  // kept across texts, so appends land mid-buffer and grow it
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    // Mostly short texts; some past the 16-byte vector loop, a few past the
    // size written without bounds checks.
    const int n = static_cast<int>(i % 50 == 0 ? 1500 + rng() % 1000 : rng() % (i % 3 == 0 ? 40 : 12));
    for (int k = 0; k < n; ++k) {
      if (rng() % 2 == 0) {
        s.push_back(static_cast<char>(rng() % 128));
      } else {
        s += pieces[rng() % 6];  // valid UTF-8 only
      }
    }
    std::string fast;
    AppendString(fast, s);
    std::string want;
    json::WriteString(want, s);
    ASSERT_EQ(fast, want) << testing::PrintToString(s);
    const size_t mark = buf.size();
    AppendString(buf, s);
    ASSERT_EQ(buf.view().substr(mark), want) << testing::PrintToString(s);
    if (buf.size() > 100000) buf.clear();
  }
}

// Short pieces are copied without memcpy, by size class: every size, at
// every alignment of the buffer, lands whole and touches nothing around it.
TEST(OutBufAppend, EverySizeAtEveryOffset) {
  std::string source;
  for (int i = 0; i < 80; ++i) source.push_back(static_cast<char>('!' + i));
  for (size_t lead = 0; lead < 9; ++lead) {
    OutBuf buf;
    std::string want(lead, '.');
    buf.append(want);
    for (size_t n = 0; n <= 70; ++n) {
      const std::string_view piece = std::string_view(source).substr(n % 7, n);
      buf.append(piece.data(), piece.size());
      want.append(piece);
      buf.push_back('|');
      want.push_back('|');
    }
    EXPECT_EQ(buf.view(), want) << "lead " << lead;
  }
}

// Both ways of reading a record give the canonical text json::Write gives.
TEST(CanonicalText, SameOverBothViews) {
  const std::string_view records[] = {
      R"({"b":[1,2.50,-3e-7,1e21,18446744073709551615,-9223372036854775808,9007199254740993],"a":{"z":null,"y":true}})",
      R"({"s":"<tag> & \"quote\" \\ \u0001 \u007f \u2028 \u2029 \u00e9 \ud83d\ude00 \/"})",
      R"({"dup":1,"dup":{"x":1,"x":2},"":[],"e":{}})",
      R"({"big":[1e300,-1e-300,123456789012,1.5,0.1,100000000000000000000]})",
      R"({"k":{"c":1,"b":2,"a":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18,"a":0}})",
  };
  for (std::string_view text : records) {
    SCOPED_TRACE(text);
    Result<json::Value> v = json::Parse(text);
    ASSERT_TRUE(v.ok());
    std::string padded(text);
    padded.append(kPadding, ' ');
    Decoder dec;
    Fault f;
    std::string fast;
    ASSERT_TRUE(dec.decode(std::string_view(padded).substr(0, text.size()), [&](auto view) { WriteJSON(fast, view); }, f));
    EXPECT_EQ(fast, json::Write(*v));
    std::string slow;
    WriteJSON(slow, ValueView(&*v));
    EXPECT_EQ(slow, json::Write(*v));
  }
}

}  // namespace
}  // namespace drova::stat::detail
