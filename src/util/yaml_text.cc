/*
 * Decides from its spelling alone whether a plain scalar would be read as something other than
 * text; no number or date is ever computed. YamlReadsAsOtherType settles empty texts and words
 * first, then runs either the broad pair of checks or the exact pair. The exact number scanner
 * moves an index over what matched and accepts only if it reaches the end of the text. The broad
 * rules are not a superset of the exact ones: 0X1F counts only in the exact mode.
 */
#include "util/yaml_text.h"

#include <algorithm>
#include <initializer_list>

namespace drova::util {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Needs a non-empty text because it reads s.front(); the caller tests for that first. Only the
// listed spellings match, so "nULL" stays text.
bool isWord(std::string_view s) {
  // Every word is at most five bytes and starts with one of these.
  if (s.size() > 5 || std::string_view("~nNtTfFyYoO<=").find(s.front()) == std::string_view::npos) return false;
  return oneOf(s, {"~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y", "Y", "yes",
                   "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF", "<<", "="});
}

// digitsRun consumes characters of `ok` (and '_') and reports whether at least
// one character of `ok` was seen.
bool digitsRun(std::string_view s, size_t& i, std::string_view ok) {
  // A run of '_' alone moves i but gives false, so "0x_" is no number.
  bool any = false;
  while (i < s.size() && (s[i] == '_' || ok.find(s[i]) != std::string_view::npos)) {
    any = any || s[i] != '_';
    ++i;
  }
  return any;
}

bool exactNumber(std::string_view s) {
  // Tested before the sign is skipped, so "-.nan" stays text while "-.inf" counts.
  if (oneOf(s, {".nan", ".NaN", ".NAN"})) return true;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  if (oneOf(rest, {".inf", ".Inf", ".INF"})) return true;
  // A bare "0x" is too short for this branch and fails later, when the decimal scan stops at the
  // x.
  if (rest.size() > 2 && rest[0] == '0' && std::string_view("xXoObB").find(rest[1]) != std::string_view::npos) {
    const std::string_view digits = (rest[1] == 'x' || rest[1] == 'X')   ? "0123456789abcdefABCDEF"
                                    : (rest[1] == 'o' || rest[1] == 'O') ? "01234567"
                                                                          : "01";
    size_t j = 2;
    return digitsRun(rest, j, digits) && j == rest.size();
  }
  constexpr std::string_view dec = "0123456789";
  size_t j = 0;
  bool mantissa = digitsRun(rest, j, dec);
  // Base 60: 1:20, 190:20:30.15
  if (mantissa && j < rest.size() && rest[j] == ':') {
    while (j < rest.size() && rest[j] == ':') {
      ++j;
      if (!digitsRun(rest, j, dec)) return false;
    }
    if (j < rest.size() && rest[j] == '.') {
      ++j;
      digitsRun(rest, j, dec);
    }
    // In 190:20:30.15 the loop takes :20 and :30, then the fraction takes .15 and reaches the end.
    return j == rest.size();
  }
  if (j < rest.size() && rest[j] == '.') {
    ++j;
    // digitsRun must stand first: with mantissa already true, the other order would skip the call
    // and leave j at the fraction. Digits on one side of the point are enough, so "1." and ".5"
    // pass but "." does not.
    mantissa = digitsRun(rest, j, dec) || mantissa;
  }
  if (!mantissa) return false;
  if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    if (!digitsRun(rest, j, dec)) return false;
  }
  // "1.2.3" stops at its second point, short of the end, and stays text.
  return j == rest.size();
}

// 2001-12-14, optionally followed by a time.
bool exactDate(std::string_view s) {
  size_t i = 0;
  // Takes at most hi digits and leaves the rest, so a fifth digit in the year fails the '-' test
  // that follows.
  auto digits = [&](size_t lo, size_t hi) {
    size_t n = 0;
    while (i < s.size() && isDigit(s[i]) && n < hi) ++i, ++n;
    return n >= lo;
  };
  if (!digits(4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!digits(1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!digits(1, 2)) return false;
  // Whatever follows the separator is not examined; "2024-01-02x" fails because x is no separator.
  return i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t';
}

bool broadNumber(std::string_view s) {
  std::string_view t = s;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  if (oneOf(t, {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"})) return true;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    // Hex digits are accepted after all three prefixes, so "0b2f" counts here though it is no
    // binary number.
    bool all = true;
    for (char c : t.substr(2)) {
      all = all && (isDigit(c) || c == '_' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    if (all) return true;
  }
  if (!isDigit(t.front()) && t.front() != '.') return false;
  bool digit = false;
  for (char c : t) {
    if (isDigit(c)) {
      digit = true;
    } else if (c != '_' && c != '.' && c != ':' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return false;
    }
  }
  // At least one digit is required, which keeps "..." as text.
  return digit;
}

// A date or time stamp of YAML 1.1 begins with "YYYY-D".
bool broadDate(std::string_view s) {
  // The size test comes first and guards the indexing. Only six characters matter, so "2024-01x"
  // counts.
  return s.size() >= 6 && isDigit(s[0]) && isDigit(s[1]) && isDigit(s[2]) && isDigit(s[3]) && s[4] == '-' &&
         isDigit(s[5]);
}

}  // namespace

bool YamlReadsAsOtherType(std::string_view s, YamlResolve resolve) {
  if (s.empty() || isWord(s)) return true;
  if (resolve == YamlResolve::Broad) return broadNumber(s) || broadDate(s);
  const char c = s.front();
  // Cheap exit for ordinary text, which also keeps "_1" from the number scan, where a leading '_'
  // would be accepted.
  if (!isDigit(c) && c != '+' && c != '-' && c != '.') return false;  // no number or date starts so
  return exactNumber(s) || exactDate(s);
}

}  // namespace drova::util
