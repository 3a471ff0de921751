#include "render/formats/yaml_emit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/format.h"
#include "util/unicode.h"

namespace drova::render {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- Which texts must not be written plain -------------------------------

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// digitsRun consumes characters of `ok` (and '_') and reports whether at least
// one character of `ok` was seen.
bool digitsRun(std::string_view s, size_t& i, std::string_view ok) {
  bool any = false;
  while (i < s.size() && (s[i] == '_' || ok.find(s[i]) != std::string_view::npos)) {
    any = any || s[i] != '_';
    ++i;
  }
  return any;
}

// looksNumeric: integers in any base, decimals with exponent, infinities and
// not-a-number, and the sexagesimal numbers of older readers. Deliberately
// wide: quoting a text that needed none costs nothing.
bool looksNumeric(std::string_view s) {
  if (oneOf(s, {".nan", ".NaN", ".NAN"})) return true;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  if (oneOf(rest, {".inf", ".Inf", ".INF"})) return true;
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
  // Sexagesimal: 1:20, 190:20:30.15
  if (mantissa && j < rest.size() && rest[j] == ':') {
    while (j < rest.size() && rest[j] == ':') {
      ++j;
      if (!digitsRun(rest, j, dec)) return false;
    }
    if (j < rest.size() && rest[j] == '.') {
      ++j;
      digitsRun(rest, j, dec);
    }
    return j == rest.size();
  }
  if (j < rest.size() && rest[j] == '.') {
    ++j;
    mantissa = digitsRun(rest, j, dec) || mantissa;
  }
  if (!mantissa) return false;
  if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    if (!digitsRun(rest, j, dec)) return false;
  }
  return j == rest.size();
}

// looksLikeDate: 2001-12-14, optionally followed by a time.
bool looksLikeDate(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t lo, size_t hi) {
    size_t n = 0;
    while (i < s.size() && isDigit(s[i]) && n < hi) ++i, ++n;
    return n >= lo;
  };
  if (!digits(4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!digits(1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!digits(1, 2)) return false;
  return i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t';
}

// readsAsOtherType: the plain form of `s` would be read as null, a boolean, a
// number, a date or a merge key rather than as text.
bool readsAsOtherType(std::string_view s) {
  if (oneOf(s, {"", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
                "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off",
                "Off", "OFF", "<<", "="})) {
    return true;
  }
  return looksNumeric(s) || looksLikeDate(s);
}

// special: a character with no printable form in YAML, or one that a reader
// takes for a line break other than "\n".
bool special(char32_t r) {
  if (r == '\n') return false;
  if (r < 0x20 || r == 0x7F) return true;
  if (r >= 0x80 && r <= 0x9F) return true;
  return r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF;
}

enum class Style { Plain, Single, Double, Literal };

struct Analysis {
  bool special = false;
  bool line_break = false;
};

Analysis analyze(std::string_view s) {
  Analysis a;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '\n') {
        a.line_break = true;
      } else if (special(b)) {
        a.special = true;
      }
      ++i;
      continue;
    }
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (special(d.rune)) a.special = true;
    i += d.len;
  }
  return a;
}

bool plainSafe(std::string_view s) {
  if (s.empty()) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (s.substr(0, 3) == "..." || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  return !readsAsOtherType(s);
}

// literalSafe: the text reads back unchanged from a literal block: it does not
// start with a blank or a line break, and no line is made of blanks only.
bool literalSafe(std::string_view s) {
  if (s.front() == ' ' || s.front() == '\n') return false;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.find_first_not_of(' ') == std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

Style choose(std::string_view s, bool key) {
  const Analysis a = analyze(s);
  if (a.special) return Style::Double;
  if (a.line_break) return !key && literalSafe(s) ? Style::Literal : Style::Double;
  if (plainSafe(s)) return Style::Plain;
  return Style::Single;
}

void appendHex(std::string& out, char32_t r, int digits) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
}

void appendDouble(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const util::DecodedRune d = util::DecodeRune(s, i);
    const char32_t r = d.rune;
    switch (r) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0: out.append("\\0"); break;
      case 7: out.append("\\a"); break;
      case 8: out.append("\\b"); break;
      case 9: out.append("\\t"); break;
      case 10: out.append("\\n"); break;
      case 11: out.append("\\v"); break;
      case 12: out.append("\\f"); break;
      case 13: out.append("\\r"); break;
      case 27: out.append("\\e"); break;
      case 0x2028: out.append("\\L"); break;
      case 0x2029: out.append("\\P"); break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out.append("\\x");
          appendHex(out, r, 2);
        } else if ((r >= 0x80 && r <= 0x9F) || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) {
          out.append("\\u");
          appendHex(out, r, 4);
        } else {
          out.append(s.substr(i, d.len));
        }
    }
    i += d.len;
  }
  out.push_back('"');
}

void appendSingle(std::string& out, std::string_view s) {
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

// appendLiteral writes the "|" header and the lines of `s` at `indent`.
void appendLiteral(std::string& out, std::string_view s, size_t indent) {
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  out.append(trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+");
  out.push_back('\n');
  const std::string_view body = s.substr(0, s.size() - trailing);
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    if (end > start) {
      out.append(indent, ' ');
      out.append(body.substr(start, end - start));
    }
    out.push_back('\n');
    start = end + 1;
  }
  if (trailing > 1) out.append(trailing - 1, '\n');
}

// validText gives `s`, or a copy with each byte of invalid UTF-8 replaced by
// U+FFFD, which YAML can carry.
std::string_view validText(std::string_view s, std::string& scratch) {
  if (util::ValidUTF8(s)) return s;
  scratch.clear();
  for (size_t i = 0; i < s.size();) {
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (d.rune == util::kRuneError && d.len == 1) {
      util::AppendRune(scratch, util::kRuneError);
    } else {
      scratch.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  return scratch;
}

// ---- The emitter -------------------------------------------------------

// Where a node is written: alone at the top, after "key:", or after "- ".
enum class Ctx { Top, MapValue, SeqItem };

constexpr size_t kMaxImplicitKey = 1024;  // longer keys need the explicit "? " form

struct Frame {
  const json::Array* array = nullptr;
  std::vector<const json::Object::value_type*> members;  // in natural key order
  size_t next = 0;
  size_t indent = 0;     // column of this container's entries
  bool inline_first = false;  // the first entry continues the line of a "- "
};

class Emitter {
 public:
  explicit Emitter(std::string& out) : out_(out) {}

  void Run(const json::Value& v, Ctx ctx, size_t indent) {
    node(v, ctx, indent);
    loop();
  }
  void RunObject(const json::Object& o, Ctx ctx, size_t indent) {
    object(o, ctx, indent);
    loop();
  }

 private:
  void scalarText(std::string_view s, Ctx ctx, size_t indent, bool key) {
    s = validText(s, scratch_);
    const Style style = choose(s, key);
    if (ctx == Ctx::MapValue) out_.push_back(' ');
    switch (style) {
      case Style::Plain: out_.append(s); break;
      case Style::Single: appendSingle(out_, s); break;
      case Style::Double: appendDouble(out_, s); break;
      case Style::Literal: appendLiteral(out_, s, std::max<size_t>(indent, 2)); return;
    }
    if (!key) out_.push_back('\n');
  }

  void number(double d, Ctx ctx) {
    if (ctx == Ctx::MapValue) out_.push_back(' ');
    if (std::isnan(d)) {
      out_.append(".nan");
    } else if (std::isinf(d)) {
      out_.append(d > 0 ? ".inf" : "-.inf");
    } else {
      out_.append(util::FormatG(d));
    }
    out_.push_back('\n');
  }

  void inlineText(std::string_view text, Ctx ctx) {
    if (ctx == Ctx::MapValue) out_.push_back(' ');
    out_.append(text);
    out_.push_back('\n');
  }

  // node writes a scalar or an empty container whole, or starts a non-empty
  // container: its opening line break and a frame for its entries.
  void node(const json::Value& v, Ctx ctx, size_t indent) {
    switch (v.type()) {
      case json::Type::Null: inlineText("null", ctx); return;
      case json::Type::Bool: inlineText(v.asBool() ? "true" : "false", ctx); return;
      case json::Type::Number: number(v.asNumber(), ctx); return;
      case json::Type::String: scalarText(v.asString(), ctx, indent, false); return;
      case json::Type::Object: object(v.asObject(), ctx, indent); return;
      case json::Type::Array: {
        const json::Array& a = v.asArray();
        if (a.empty()) {
          inlineText("[]", ctx);
          return;
        }
        Frame f;
        f.array = &a;
        open(f, ctx, indent);
        return;
      }
    }
  }

  void object(const json::Object& o, Ctx ctx, size_t indent) {
    if (o.empty()) {
      inlineText("{}", ctx);
      return;
    }
    Frame f;
    f.members.reserve(o.size());
    for (const auto& m : o) f.members.push_back(&m);
    std::stable_sort(f.members.begin(), f.members.end(),
                     [](const auto* a, const auto* b) { return NaturalLess(a->first, b->first); });
    open(f, ctx, indent);
  }

  void open(Frame& f, Ctx ctx, size_t indent) {
    f.indent = indent;
    f.inline_first = ctx == Ctx::SeqItem;
    if (ctx == Ctx::MapValue) out_.push_back('\n');
    stack_.push_back(std::move(f));
  }

  void loop() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const size_t count = f.array != nullptr ? f.array->size() : f.members.size();
      if (f.next == count) {
        stack_.pop_back();
        continue;
      }
      const size_t i = f.next++;
      if (i > 0 || !f.inline_first) out_.append(f.indent, ' ');
      const size_t child_indent = f.indent + 2;
      if (f.array != nullptr) {
        out_.append("- ");
        node((*f.array)[i], Ctx::SeqItem, child_indent);  // may push; f is not used after this
        continue;
      }
      const auto* m = f.members[i];
      if (m->first.size() > kMaxImplicitKey) {
        out_.append("? ");
        scalarText(m->first, Ctx::Top, child_indent, true);
        out_.push_back('\n');
        out_.append(f.indent, ' ');
      } else {
        scalarText(m->first, Ctx::Top, child_indent, true);
      }
      out_.push_back(':');
      node(m->second, Ctx::MapValue, child_indent);
    }
  }

  std::string& out_;
  std::string scratch_;
  std::vector<Frame> stack_;
};

// digitRun gives the end of the run of ASCII digits starting at `i`.
size_t digitRun(std::string_view s, size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const size_t ie = digitRun(a, i);
      const size_t je = digitRun(b, j);
      // Compare the values: without leading zeros, the longer run is larger.
      size_t ai = i;
      size_t bj = j;
      while (ai + 1 < ie && a[ai] == '0') ++ai;
      while (bj + 1 < je && b[bj] == '0') ++bj;
      const std::string_view av = a.substr(ai, ie - ai);
      const std::string_view bv = b.substr(bj, je - bj);
      if (av.size() != bv.size()) return av.size() < bv.size();
      if (av != bv) return av < bv;
      if (ie - i != je - j) return ie - i < je - j;  // equal values: fewer leading zeros first
      i = ie;
      j = je;
      continue;
    }
    // UTF-8 byte order is code point order.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

void AppendYAML(std::string& out, const json::Value& v) { Emitter(out).Run(v, Ctx::Top, 0); }

void AppendYAML(std::string& out, const json::Object& obj) { Emitter(out).RunObject(obj, Ctx::Top, 0); }

void AppendYAMLItem(std::string& out, const json::Object& row) {
  out.append("- ");
  Emitter(out).RunObject(row, Ctx::SeqItem, 2);
}

}  // namespace drova::render
