/*
 * Turns strings and doubles into text for messages and shell commands. Quote walks its input one
 * decoded rune at a time and hands each to an escaping helper, while FormatFloat first reduces a
 * finite number to its shortest digits plus a decimal point position and then lays those out in
 * exponent or fixed form. The helpers append to a string owned by the caller and keep no state
 * between calls.
 */
#include "util/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/unicode.h"

namespace drova::util {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` nibbles, highest first, so 0x85 with 4 digits gives "0085"; bits above
// them are dropped, so the caller picks a width that fits.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
  }
}

void appendEscapedRune(std::string& out, char32_t r, std::string_view bytes) {
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    out.append(bytes);
    return;
  }
  // The named escapes come before the numeric ones, because '\n' is also below ' ' and would
  // otherwise come out as \x0a.
  switch (r) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out.append("\\x");
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out.append("\\u");
    appendHex(out, r, 4);
  } else {
    out.append("\\U");
    appendHex(out, r, 8);
  }
}

// The shortest decimal digits of a finite, non-negative `d` and the position
// of the decimal point relative to them: d = 0.DIGITS * 10^dp.
struct Digits {
  std::string digits;
  // 123.456 has digits "123456" and dp 3; 0.00001 has "1" and dp -4.
  int dp = 0;
};

// Without a precision, to_chars emits the fewest digits that read back to `d`. 123.456 gives
// "1.23456e+02", which is split at the 'e'; infinity and NaN must be kept out, as their text has
// no exponent.
Digits shortestDigits(double d) {
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
  const size_t e = sci.find('e');
  Digits out;
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a leading minus but not a plus.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  out.dp = exp + 1;
  return out;
}

void appendExp(std::string& out, const Digits& dg) {
  out.push_back(dg.digits[0]);
  if (dg.digits.size() > 1) {
    out.push_back('.');
    out.append(dg.digits, 1);
  }
  int exp = dg.digits == "0" ? 0 : dg.dp - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out.append(std::to_string(exp));
}

void appendFixed(std::string& out, const Digits& dg) {
  const int nd = static_cast<int>(dg.digits.size());
  if (dg.dp > 0) {
    // Zeros fill up to the point when the digits run out: 1e20 has one digit and dp 21, so 20
    // zeros follow.
    for (int i = 0; i < dg.dp; ++i) out.push_back(i < nd ? dg.digits[static_cast<size_t>(i)] : '0');
  } else {
    out.push_back('0');
  }
  const int prec = nd - dg.dp;
  if (prec <= 0) return;
  out.push_back('.');
  // Negative positions are the zeros after the point: 1.5e-7 has digits "15" and dp -6, so six
  // zeros precede them.
  for (int i = dg.dp; i < nd; ++i) out.push_back(i < 0 ? '0' : dg.digits[static_cast<size_t>(i)]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.rune == kRuneError && d.len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out.append("\\x");
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      appendEscapedRune(out, d.rune, s.substr(i, d.len));
    }
    i += d.len;
  }
  out.push_back('"');
  return out;
}

std::string FormatFloat(double d, char fmt) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit also catches -0.0, which a comparison with zero would miss.
  if (std::signbit(d)) out.push_back('-');
  const Digits dg = shortestDigits(std::fabs(d));
  if (fmt == 'g') {
    // Shortest %g switches to the exponent form outside 1e-4 <= |d| < 1e6.
    const int exp = dg.digits == "0" ? 0 : dg.dp - 1;
    fmt = exp < -4 || exp >= 6 ? 'e' : 'f';
  }
  // Any layout letter other than 'e' and 'g' ends up in the fixed form.
  if (fmt == 'e') {
    appendExp(out, dg);
  } else {
    appendFixed(out, dg);
  }
  return out;
}

std::string FormatG(double d) { return FormatFloat(d, 'g'); }

std::string ShellWord(std::string_view s) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
  };
  // all_of is true for an empty range, hence the separate check: an empty word left unquoted would
  // vanish from the command line.
  if (!s.empty() && std::all_of(s.begin(), s.end(), plain)) return std::string(s);
  return SingleQuote(s);
}

std::string SingleQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace drova::util
