#include "render/formats/yaml_emit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "util/format.h"
#include "util/unicode.h"
#include "util/yaml_text.h"

namespace drova::render {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- Which texts must not be written plain -------------------------------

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
  bool special = false;     // a character that needs an escape
  bool line_break = false;
  bool invalid = false;     // bytes that are not UTF-8
  bool indicator = false;   // ": " or " #" inside
};

// analyze looks at every character once.
Analysis analyze(std::string_view s) {
  Analysis a;
  char prev = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '\n') {
        a.line_break = true;
      } else if (b < 0x20 || b == 0x7F) {
        a.special = true;
      } else if ((b == ' ' && prev == ':') || (b == '#' && prev == ' ')) {
        a.indicator = true;
      }
      prev = static_cast<char>(b);
      ++i;
      continue;
    }
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (d.rune == util::kRuneError && d.len == 1) {
      a.invalid = true;
    } else if (special(d.rune)) {
      a.special = true;
    }
    prev = 0;
    i += d.len;
  }
  return a;
}

bool plainSafe(std::string_view s, const Analysis& a) {
  if (s.empty() || a.indicator) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':' || s.substr(0, 3) == "...") return false;
  return !util::YamlReadsAsOtherType(s, util::YamlResolve::Exact);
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

Style choose(std::string_view s, const Analysis& a, bool key) {
  if (a.special) return Style::Double;
  if (a.line_break) return !key && literalSafe(s) ? Style::Literal : Style::Double;
  if (plainSafe(s, a)) return Style::Plain;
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
  for (size_t q = s.find('\''); q != std::string_view::npos; q = s.find('\'')) {
    out.append(s.substr(0, q + 1));
    out.push_back('\'');  // a quote is written twice
    s.remove_prefix(q + 1);
  }
  out.append(s);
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

// validText gives a copy of `s` with each byte of invalid UTF-8 replaced by
// U+FFFD, which YAML can carry.
std::string_view validText(std::string_view s, std::string& scratch) {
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

constexpr size_t kMaxImplicitKey = 1024;  // longer keys need the explicit "? " form
constexpr size_t kMaxPlanKeys = 64;       // larger mappings are not remembered
constexpr size_t kMaxPlans = 16;

// appendScalarText writes a text in the style it needs. Only a literal block
// (never chosen for a key) ends its own line; it then gives true.
bool appendScalarText(std::string& out, std::string_view s, size_t indent, bool key, std::string& scratch) {
  Analysis a = analyze(s);
  if (a.invalid) {
    s = validText(s, scratch);
    a = analyze(s);
  }
  switch (choose(s, a, key)) {
    case Style::Plain: out.append(s); return false;
    case Style::Single: appendSingle(out, s); return false;
    case Style::Double: appendDouble(out, s); return false;
    case Style::Literal: appendLiteral(out, s, indent); return true;
  }
  return false;
}

}  // namespace

// A remembered mapping shape: its member names in byte order, their natural
// order and their key texts, reused for every mapping with the same names.
struct YAMLWriter::Plan {
  std::vector<std::string> names;  // byte order, as the object holds them
  std::vector<uint32_t> order;     // natural order, as indexes into names
  std::vector<std::string> keys;   // the written key of each name; empty for a long key
};

// One open sequence or mapping.
struct YAMLWriter::Frame {
  const json::Array* array = nullptr;
  std::shared_ptr<const Plan> plan;  // for a mapping
  size_t members = 0;  // offset of the mapping's members (byte order) in the pool
  size_t next = 0;
  size_t indent = 0;          // column of this container's entries
  bool inline_first = false;  // the first entry continues the line of a "- "
};

struct YAMLWriter::State {
  std::string* out = nullptr;
  std::string scratch;
  std::vector<Frame> stack;
  std::vector<const json::Object::value_type*> pool;  // members of the open mappings
  std::vector<std::shared_ptr<const Plan>> plans;     // most recent last
};

YAMLWriter::YAMLWriter() : state_(std::make_unique<State>()) {}
YAMLWriter::~YAMLWriter() = default;

std::shared_ptr<const YAMLWriter::Plan> YAMLWriter::planFor(const json::Object& o) {
  State& st = *state_;
  const size_t base = st.pool.size();
  for (const auto& m : o) st.pool.push_back(&m);
  // A remembered shape with exactly these names?
  for (auto it = st.plans.rbegin(); it != st.plans.rend(); ++it) {
    const Plan& p = **it;
    if (p.names.size() != o.size()) continue;
    bool same = true;
    for (size_t i = 0; i < p.names.size() && same; ++i) same = p.names[i] == st.pool[base + i]->first;
    if (same) return *it;
  }
  auto plan = std::make_shared<Plan>();
  plan->names.reserve(o.size());
  for (size_t i = 0; i < o.size(); ++i) plan->names.push_back(st.pool[base + i]->first);
  plan->order.resize(o.size());
  for (uint32_t i = 0; i < plan->order.size(); ++i) plan->order[i] = i;
  std::stable_sort(plan->order.begin(), plan->order.end(),
                   [&](uint32_t a, uint32_t b) { return NaturalLess(plan->names[a], plan->names[b]); });
  plan->keys.resize(o.size());
  for (size_t i = 0; i < o.size(); ++i) {
    if (plan->names[i].size() <= kMaxImplicitKey) {
      appendScalarText(plan->keys[i], plan->names[i], 0, true, st.scratch);
    }
  }
  if (o.size() <= kMaxPlanKeys) {
    if (st.plans.size() == kMaxPlans) st.plans.erase(st.plans.begin());
    st.plans.push_back(plan);
  }
  return plan;
}

void YAMLWriter::inlineText(std::string_view text, Ctx ctx) {
  std::string& out = *state_->out;
  if (ctx == Ctx::MapValue) out.push_back(' ');
  out.append(text);
  out.push_back('\n');
}

// node writes a scalar or an empty container whole, or starts a non-empty
// container: its opening line break and a frame for its entries.
void YAMLWriter::node(const json::Value& v, Ctx ctx, size_t indent) {
  std::string& out = *state_->out;
  switch (v.type()) {
    case json::Type::Null: inlineText("null", ctx); return;
    case json::Type::Bool: inlineText(v.asBool() ? "true" : "false", ctx); return;
    case json::Type::Number: {
      const double d = v.asNumber();
      if (std::isnan(d)) {
        inlineText(".nan", ctx);
      } else if (std::isinf(d)) {
        inlineText(d > 0 ? ".inf" : "-.inf", ctx);
      } else {
        inlineText(util::FormatG(d), ctx);
      }
      return;
    }
    case json::Type::String: {
      if (ctx == Ctx::MapValue) out.push_back(' ');
      if (!appendScalarText(out, v.asString(), std::max<size_t>(indent, 2), false, state_->scratch)) {
        out.push_back('\n');
      }
      return;
    }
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

void YAMLWriter::object(const json::Object& o, Ctx ctx, size_t indent) {
  if (o.empty()) {
    inlineText("{}", ctx);
    return;
  }
  Frame f;
  f.members = state_->pool.size();
  f.plan = planFor(o);
  open(f, ctx, indent);
}

void YAMLWriter::open(Frame& f, Ctx ctx, size_t indent) {
  f.indent = indent;
  f.inline_first = ctx == Ctx::SeqItem;
  if (ctx == Ctx::MapValue) state_->out->push_back('\n');
  state_->stack.push_back(std::move(f));
}

void YAMLWriter::loop() {
  State& st = *state_;
  std::string& out = *st.out;
  while (!st.stack.empty()) {
    Frame& f = st.stack.back();
    const size_t count = f.array != nullptr ? f.array->size() : f.plan->names.size();
    if (f.next == count) {
      if (f.array == nullptr) st.pool.resize(f.members);
      st.stack.pop_back();
      continue;
    }
    const size_t i = f.next++;
    if (i > 0 || !f.inline_first) out.append(f.indent, ' ');
    const size_t child_indent = f.indent + 2;
    if (f.array != nullptr) {
      out.append("- ");
      node((*f.array)[i], Ctx::SeqItem, child_indent);  // may push; f is not used after
      continue;
    }
    const uint32_t k = f.plan->order[i];
    const auto* m = st.pool[f.members + k];
    if (f.plan->keys[k].empty()) {
      // A long key takes the explicit form: "? key", then ": value" below it.
      out.append("? ");
      appendScalarText(out, m->first, child_indent, true, st.scratch);
      out.push_back('\n');
      out.append(f.indent, ' ');
    } else {
      out.append(f.plan->keys[k]);
    }
    out.push_back(':');
    node(m->second, Ctx::MapValue, child_indent);
  }
}

void YAMLWriter::Document(std::string& out, const json::Value& v) {
  state_->out = &out;
  node(v, Ctx::Top, 0);
  loop();
}

void YAMLWriter::Document(std::string& out, const json::Object& o) {
  state_->out = &out;
  object(o, Ctx::Top, 0);
  loop();
}

void YAMLWriter::Item(std::string& out, const json::Object& row) {
  state_->out = &out;
  out.append("- ");
  object(row, Ctx::SeqItem, 2);
  loop();
}

namespace {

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

void AppendYAML(std::string& out, const json::Value& v) { YAMLWriter().Document(out, v); }

void AppendYAML(std::string& out, const json::Object& obj) { YAMLWriter().Document(out, obj); }

}  // namespace drova::render
