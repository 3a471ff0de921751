/*
 * Turns a filter condition into a field, an operator word and a value. The text is cut into words,
 * the second word is looked up in the operator table, and the words after it are joined again as
 * the value. The word count is checked before words are read by index, so short input ends in an
 * error.
 */
#include "stat/where.h"

#include <fmt/format.h>

#include <vector>

#include "util/format.h"
#include "util/text.h"
#include "util/unicode.h"

namespace drova::stat {

namespace {

// The words of `s` between runs of white space.
std::vector<std::string_view> fields(std::string_view s) {
  // `start` is npos between words, so leading blanks or a run of them add no empty word.
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (util::IsSpace(d.rune)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  // The last word has no white space after it to close it, so it is added here.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

struct Operator {
  std::string_view text;
  std::string_view op;
  bool needs_value;
};

constexpr Operator kOperators[] = {
    {"==", "eq", true},  {"!=", "ne", true},         {">", "gt", true},          {"<", "lt", true},
    {"contains", "contains", true}, {"exists", "exists", false}, {"missing", "missing", false},
};

}  // namespace

Result<Where> parseWhere(std::string_view text) {
  const std::vector<std::string_view> words = fields(text);
  if (words.size() < 2) {
    return Error{Kind::Usage, "--where must be '<field> <op> [value]'", {},
                 "e.g. --where 'scoring.priority == High' or --where 'hash exists'"};
  }
  const Operator* found = nullptr;
  for (const Operator& o : kOperators) {
    if (o.text == words[1]) found = &o;
  }
  if (found == nullptr) {
    return Error{Kind::Usage, fmt::format("unknown operator {}", util::Quote(words[1])), {},
                 "one of: ==  !=  contains  >  <  exists  missing"};
  }
  Where w{std::string(words[0]), std::string(found->op), {}};
  if (!found->needs_value) return w;
  if (words.size() < 3) {
    return Error{Kind::Usage, fmt::format("operator {} needs a value", util::Quote(words[1]))};
  }
  for (size_t i = 2; i < words.size(); ++i) {
    if (i > 2) w.value.push_back(' ');
    w.value.append(words[i]);
  }
  const size_t b = w.value.find_first_not_of("\"'");
  // A value made only of quotes, such as "", becomes empty and is not an error.
  if (b == std::string::npos) {
    w.value.clear();
  } else {
    // Quotes are stripped as a set, not in pairs. For "High" with its double quotes, b is 1 and
    // the last other byte is at 4, which keeps 4 bytes.
    w.value = w.value.substr(b, w.value.find_last_not_of("\"'") - b + 1);
  }
  return w;
}

}  // namespace drova::stat
