/*
 * Parses the text of command line flags into variables owned by the caller. The FlagSet methods
 * register a flag with a pointer to its variable and store the default there; Flag::Set later
 * converts a text by the kind of that variable, writes through the pointer and marks the flag as
 * changed, so the variables must live as long as flags may be set. The parsers beneath return an
 * optional error text, where no value means success, and leave their output alone on failure. List
 * flags are read as one CSV record, and WriteCSVRecord makes the text of their defaults.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <limits>

#include "util/format.h"
#include "util/text.h"
#include "util/unicode.h"

namespace drova::cli {

namespace {

// The messages have the form of those of Go's strconv package; `fn` is the bare function name, and
// `num` is the text as given, sign and prefix included.
std::string numError(std::string_view fn, std::string_view num, std::string_view what) {
  return fmt::format("strconv.{}: parsing {}: {}", fn, util::Quote(num), what);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the underscores of a base-0 integer literal only separate digits
// (the base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // The kind of the last character seen: '^' for none, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. So "0x_1f" passes, "1__0" fails at its second underscore
  // and "1_" fails at the end.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class UintStatus { Ok, Syntax, Range };

// The unsigned part of a base-0 integer: prefix 0x, 0o, 0b or a leading 0 for
// octal, underscores between digits.
UintStatus parseUint(std::string_view s, uint64_t* out) {
  if (s.empty()) return UintStatus::Syntax;
  // Kept because underscoreOK needs the base prefix, which is cut from `s` below.
  std::string_view whole = s;
  unsigned base = 10;
  // A prefix counts only with something after it. "0x" alone falls to the octal case, where 'x' is
  // no digit and gives a syntax error, while "0" alone leaves nothing to read and yields 0. "017"
  // is 15.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits in 64 bits; for base 10 that is
  // 1844674407370955162.
  const uint64_t cutoff = max / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return UintStatus::Syntax;
    }
    // Letters stand for 10 to 35 here, so this one test rejects both an '8' in octal and a 'g' in
    // hex.
    if (d >= base) return UintStatus::Syntax;
    if (n >= cutoff) {
      *out = max;
      return UintStatus::Range;
    }
    n *= base;
    // The product fits but the sum may still wrap: for 18446744073709551616, n is
    // 18446744073709551610 and adding 6 gives 0, which is less than n.
    uint64_t n1 = n + d;
    if (n1 < n) {
      *out = max;
      return UintStatus::Range;
    }
    n = n1;
  }
  if (underscores && !underscoreOK(whole)) return UintStatus::Syntax;
  *out = n;
  return UintStatus::Ok;
}

std::string csvError(int start_line, int line, size_t col, std::string_view what) {
  // The starting line is named only when the record began on an earlier line than the error.
  if (start_line != line) {
    return fmt::format("record on line {}; parse error on line {}, column {}: {}", start_line,
                       line, col, what);
  }
  return fmt::format("parse error on line {}, column {}: {}", line, col, what);
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kExtraQuote = "extraneous or missing \" in quoted-field";

// Reads the lines of a text the way a CSV reader does: each line keeps its
// "\n", a "\r\n" ending becomes "\n", and a "\r" before the end is dropped.
class LineReader {
 public:
  // Keeps a view, so the text must outlive the reader.
  explicit LineReader(std::string_view s) : s_(s) {}
  // "a\r\nb\r" gives "a\n" and then "b". A final line of only "\r" gives an empty string, not
  // nullopt, so callers have to allow for both.
  std::optional<std::string> Next() {
    if (pos_ >= s_.size()) return std::nullopt;
    size_t nl = s_.find('\n', pos_);
    std::string line;
    if (nl == std::string_view::npos) {
      line = std::string(s_.substr(pos_));
      pos_ = s_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
      line = std::string(s_.substr(pos_, nl - pos_ + 1));
      pos_ = nl + 1;
      if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    }
    ++count_;
    return line;
  }
  int count() const { return count_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  int count_ = 0;
};

}  // namespace

std::optional<std::string> ParseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return numError("ParseInt", s, "invalid syntax");
  std::string_view digits = s;
  bool neg = false;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t un = 0;
  UintStatus st = parseUint(digits, &un);
  if (st == UintStatus::Syntax) return numError("ParseInt", s, "invalid syntax");
  // 2^63 is the size of the smallest int64_t. A negative number may reach it and a positive one
  // may not: "-9223372036854775808" is accepted, the same digits without the sign are out of
  // range.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (st == UintStatus::Range || (!neg && un >= cutoff) || (neg && un > cutoff)) {
    return numError("ParseInt", s, "value out of range");
  }
  // The smallest value is written directly, since its size does not fit in an int64_t and so could
  // not be negated there.
  if (neg) {
    *out = un == cutoff ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(un);
  } else {
    *out = static_cast<int64_t>(un);
  }
  return std::nullopt;
}

// Only these spellings count; others, such as "yes" or "tRUE", are errors.
std::optional<std::string> ParseBool(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *out = true;
    return std::nullopt;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *out = false;
    return std::nullopt;
  }
  return numError("ParseBool", s, "invalid syntax");
}

// Reads the first record of `s` and ignores lines after it; a,"b,c" gives the fields a and b,c. An
// empty text is an empty list, not an error.
std::optional<std::string> ReadCSVRecord(std::string_view s, std::vector<std::string>* out) {
  if (s.empty()) {
    out->clear();
    return std::nullopt;
  }
  LineReader reader(s);
  std::optional<std::string> first;
  // Empty lines before the record are skipped; a text of only those has none.
  for (first = reader.Next(); first && *first == "\n"; first = reader.Next()) {
  }
  // `first` is empty when the last line was a lone "\r", which counts as no record too.
  if (!first || first->empty()) return "EOF";
  std::string current = std::move(*first);
  // A view into `current`, so it has to be set again whenever `current` is replaced.
  std::string_view line = current;
  const int start_line = reader.count();
  int line_no = start_line;
  // The 1-based byte column at which `line` now begins; it must advance with each cut from the
  // front of `line`.
  size_t col = 1;
  std::vector<std::string> fields;
  while (true) {
    // An empty rest is a field as well: after the comma of "a," this branch adds an empty second
    // field and ends the record.
    if (line.empty() || line[0] != '"') {
      size_t comma = line.find(',');
      std::string_view field = line.substr(0, comma);
      if (comma == std::string_view::npos && !field.empty() && field.back() == '\n') {
        field.remove_suffix(1);
      }
      // An unquoted field may not contain a quote: a"b fails at column 2.
      if (size_t q = field.find('"'); q != std::string_view::npos) {
        return csvError(start_line, reader.count(), col + q, kBareQuote);
      }
      fields.emplace_back(field);
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
      col += comma + 1;
      continue;
    }
    // A quoted field, which may run over several lines.
    std::string field;
    line.remove_prefix(1);
    col += 1;
    bool next_field = false;
    while (true) {
      size_t q = line.find('"');
      if (q != std::string_view::npos) {
        field.append(line.substr(0, q));
        line.remove_prefix(q + 1);
        col += q + 1;
        // What follows a quote decides its meaning: another quote stands for one literal quote, a
        // comma ends the field, and the end of the line ends the record. So "a""b",c gives a"b and
        // c.
        if (!line.empty() && line[0] == '"') {
          field.push_back('"');
          line.remove_prefix(1);
          col += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          col += 1;
          next_field = true;
          break;
        } else if (line.empty() || line == "\n") {
          break;
        } else {
          // `col` is already past the quote, so col - 1 is the quote's own column: 3 for "a"x.
          return csvError(start_line, reader.count(), col - 1, kExtraQuote);
        }
      } else if (!line.empty()) {
        // The field goes on in the next line and keeps the newline. When no line is left, `line`
        // becomes empty and the next round reports the missing quote at the old line and column.
        field.append(line);
        col += line.size();
        std::optional<std::string> more = reader.Next();
        current = more ? std::move(*more) : std::string();
        line = current;
        if (!line.empty()) {
          ++line_no;
          col = 1;
        }
      } else {
        return csvError(start_line, line_no, col, kExtraQuote);
      }
    }
    fields.push_back(std::move(field));
    if (!next_field) break;
  }
  *out = std::move(fields);
  return std::nullopt;
}

std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (i > 0) out.push_back(',');
    bool quote = false;
    if (!f.empty()) {
      // Besides the characters with a meaning in CSV, a leading space and the field \. call for
      // quotes. {"a,b", "", "c d"} becomes "a,b",,c d with no newline at the end.
      quote = f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos ||
              util::IsSpace(util::DecodeRune(f, 0).rune);
    }
    if (!quote) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

// The branch follows the variant held in `target`, not `type`, so the two must agree, as the
// FlagSet methods see to. A failed parse changes neither the variable nor `changed`.
std::optional<std::string> Flag::Set(std::string_view value) {
  std::optional<std::string> err;
  if (auto* s = std::get_if<std::string*>(&target)) {
    **s = std::string(value);
  } else if (auto* n = std::get_if<int64_t*>(&target)) {
    int64_t v = 0;
    err = ParseInt(value, &v);
    if (!err) **n = v;
  } else if (auto* b = std::get_if<bool*>(&target)) {
    bool v = false;
    err = ParseBool(value, &v);
    if (!err) **b = v;
  } else if (auto* l = std::get_if<std::vector<std::string>*>(&target)) {
    std::vector<std::string> v;
    err = ReadCSVRecord(value, &v);
    if (!err) {
      // The first value replaces the default and later ones append: with default x, setting "a,b"
      // and then "c" leaves a, b, c. This is why `changed` is set only after this branch.
      if (!changed) {
        **l = std::move(v);
      } else {
        (*l)->insert((*l)->end(), v.begin(), v.end());
      }
    }
  }
  if (err) return err;
  changed = true;
  return std::nullopt;
}

std::string Flag::TypeWord() const {
  switch (type) {
    case FlagType::String: return "string";
    case FlagType::Int: return "int";
    case FlagType::Bool: return "";
    case FlagType::StringList: return "strings";
  }
  return "";
}

// Compares text, so these constants must match what the FlagSet methods put in def_value; "[]" is
// what StringList writes for an empty list.
bool Flag::DefaultIsZero() const {
  switch (type) {
    case FlagType::String: return def_value.empty();
    case FlagType::Int: return def_value == "0";
    case FlagType::Bool: return def_value == "false";
    case FlagType::StringList: return def_value == "[]";
  }
  return true;
}

// Keeps names non-empty and unique: otherwise the flag is dropped and nullptr returned. A
// shorthand that is taken or unusable costs the flag only its shorthand. The returned pointer
// stays good as flags are added, since the flag is a heap object of its own.
Flag* FlagSet::add(std::unique_ptr<Flag> f) {
  if (f->name.empty() || Lookup(f->name) != nullptr) return nullptr;
  if (f->shorthand == '-' || f->shorthand == '=' || ShorthandLookup(f->shorthand) != nullptr) {
    f->shorthand = 0;
  }
  flags_.push_back(std::move(f));
  return flags_.back().get();
}

Flag* FlagSet::String(std::string* p, std::string_view name, char shorthand,
                      std::string_view def, std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->shorthand = shorthand;
  f->usage = std::string(usage);
  f->def_value = std::string(def);
  f->type = FlagType::String;
  f->target = p;
  Flag* added = add(std::move(f));
  // Written only once the flag is accepted, so a refused duplicate leaves its variable untouched.
  // The other three kinds do the same.
  if (added != nullptr) *p = std::string(def);
  return added;
}

Flag* FlagSet::Int(int64_t* p, std::string_view name, char shorthand, int64_t def,
                   std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->shorthand = shorthand;
  f->usage = std::string(usage);
  f->def_value = std::to_string(def);
  f->type = FlagType::Int;
  f->target = p;
  Flag* added = add(std::move(f));
  if (added != nullptr) *p = def;
  return added;
}

Flag* FlagSet::Bool(bool* p, std::string_view name, char shorthand, bool def,
                    std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->shorthand = shorthand;
  f->usage = std::string(usage);
  f->def_value = def ? "true" : "false";
  f->type = FlagType::Bool;
  f->target = p;
  Flag* added = add(std::move(f));
  if (added != nullptr) *p = def;
  return added;
}

Flag* FlagSet::StringList(std::vector<std::string>* p, std::string_view name, char shorthand,
                          std::vector<std::string> def, std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->shorthand = shorthand;
  f->usage = std::string(usage);
  // Has to be made before `def` is moved into the variable below.
  f->def_value = "[" + WriteCSVRecord(def) + "]";
  f->type = FlagType::StringList;
  f->target = p;
  Flag* added = add(std::move(f));
  if (added != nullptr) *p = std::move(def);
  return added;
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char c) const {
  // 0 means no shorthand; without this test it would match the first flag that has none, and add
  // would see a clash.
  if (c == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

// True once a Set has succeeded, even with the default value; an unknown name gives false, like a
// flag not set.
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

// The values are only suggestions for completion: Set does not check against them.
bool FlagSet::SetCompletions(std::string_view name, std::vector<std::string> values) {
  Flag* f = Lookup(name);
  if (f == nullptr) return false;
  f->completions = std::move(values);
  return true;
}

// Hiding keeps the flag out of the offered names; it can still be looked up and set, and its
// values are still completed.
bool FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return false;
  f->hidden = true;
  return true;
}

}  // namespace drova::cli
