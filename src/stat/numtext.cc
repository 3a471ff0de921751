#include "stat/numtext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "util/format.h"

namespace drova::stat::detail {

namespace {

// The shortest decimal digits of a finite, non-zero |d| and its decimal
// exponent: |d| = D.DDD × 10^exp.
struct Digits {
  std::array<char, 24> buf{};
  int n = 0;
  int exp = 0;
};

Digits shortest(double d) {
  std::array<char, 40> sci{};
  const auto res = std::to_chars(sci.data(), sci.data() + sci.size(), std::fabs(d), std::chars_format::scientific);
  Digits out;
  const char* p = sci.data();
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.buf[static_cast<size_t>(out.n++)] = *p;
  }
  ++p;  // the 'e'
  const bool neg = *p == '-';
  ++p;
  int e = 0;
  for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
  out.exp = neg ? -e : e;
  return out;
}

void appendExponent(std::string& out, const Digits& dg, int minDigits) {
  out.push_back(dg.buf[0]);
  if (dg.n > 1) {
    out.push_back('.');
    out.append(dg.buf.data() + 1, static_cast<size_t>(dg.n - 1));
  }
  out.push_back('e');
  out.push_back(dg.exp < 0 ? '-' : '+');
  const int e = dg.exp < 0 ? -dg.exp : dg.exp;
  if (minDigits >= 2 && e < 10) out.push_back('0');
  AppendInt(out, e);
}

void appendFixed(std::string& out, const Digits& dg) {
  const int dp = dg.exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-dp), '0');
    out.append(dg.buf.data(), static_cast<size_t>(dg.n));
    return;
  }
  if (dp >= dg.n) {
    out.append(dg.buf.data(), static_cast<size_t>(dg.n));
    out.append(static_cast<size_t>(dp - dg.n), '0');
    return;
  }
  out.append(dg.buf.data(), static_cast<size_t>(dp));
  out.push_back('.');
  out.append(dg.buf.data() + dp, static_cast<size_t>(dg.n - dp));
}

constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Most numbers in records have a few decimals (a score of 7.5, a ratio of
// 0.58): their shortest form is found by scaling, without the general digit
// search. Gives false for anything else; the caller then takes the general way.
// For 1e-4 <= |d| < 1e9 and d not integral: the smallest k (up to 6) for which
// round(|d| * 10^k) / 10^k == |d| gives the shortest digits, because fewer
// decimals cannot read back to a value that is not an integer, and at these
// magnitudes at most one number with k decimals reads back to |d|.
bool appendFewDecimals(std::string& out, double d) {
  const double a = std::fabs(d);
  if (!(a >= 1e-4 && a < 1e9)) return false;
  for (int k = 1; k <= 6; ++k) {
    const double r = std::nearbyint(a * kPow10[k]);
    if (r / kPow10[k] != a) continue;
    const auto digits = static_cast<uint64_t>(r);
    const auto scale = static_cast<uint64_t>(kPow10[k]);
    if (std::signbit(d)) out.push_back('-');
    AppendInt(out, static_cast<int64_t>(digits / scale));
    out.push_back('.');
    std::array<char, 8> frac{};
    uint64_t f = digits % scale;
    for (int i = k - 1; i >= 0; --i) {
      frac[static_cast<size_t>(i)] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    out.append(frac.data(), static_cast<size_t>(k));
    return true;
  }
  return false;
}

}  // namespace

void AppendInt(std::string& out, int64_t v) {
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

void AppendInt(OutBuf& out, int64_t v) {
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  // At most 20 bytes; saying so lets the compiler see the copy stays in buf.
  out.append(buf.data(), std::min<size_t>(static_cast<size_t>(res.ptr - buf.data()), 20));
}

void AppendKeyNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append(util::FormatG(d));
    return;
  }
  if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
    AppendInt(out, static_cast<int64_t>(d));
    return;
  }
  // Plain notation covers 1e-4 <= |d| < 1e6 here.
  if (std::fabs(d) < 1e6 && appendFewDecimals(out, d)) return;
  const Digits dg = shortest(d);
  if (std::signbit(d)) out.push_back('-');
  if (dg.exp < -4 || dg.exp >= 6) {
    appendExponent(out, dg, 2);
  } else {
    appendFixed(out, dg);
  }
}

void AppendJSONNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  if (d == 0) {
    out.append(std::signbit(d) ? "-0" : "0");
    return;
  }
  const double a = std::fabs(d);
  if (a < 9007199254740992.0 && d == std::trunc(d)) {
    AppendInt(out, static_cast<int64_t>(d));
    return;
  }
  if (appendFewDecimals(out, d)) return;
  const Digits dg = shortest(d);
  if (d < 0) out.push_back('-');
  if (a < 1e-6 || a >= 1e21) {
    appendExponent(out, dg, 1);
  } else {
    appendFixed(out, dg);
  }
}

void AppendJSONNumber(OutBuf& out, double d) {
  thread_local std::string text;
  text.clear();
  AppendJSONNumber(text, d);
  out.append(text);
}

}  // namespace drova::stat::detail
