#include <cmath>

#include "json/value.h"
#include "util/format.h"
#include "util/unicode.h"

namespace drova::json {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void newline(std::string& out, size_t depth) {
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

// Values from Parse nest at most a bounded depth, so recursion is safe for them.
void writeValue(std::string& out, const Value& v, Indent indent, size_t depth) {
  const bool pretty = indent == Indent::TwoBlanks;
  switch (v.type()) {
    case Type::Null: out.append("null"); return;
    case Type::Bool: out.append(v.asBool() ? "true" : "false"); return;
    case Type::Number: out.append(FormatNumber(v.asNumber())); return;
    case Type::String: WriteString(out, v.asString()); return;
    case Type::Array: {
      const Array& a = v.asArray();
      if (a.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) newline(out, depth + 1);
        writeValue(out, a[i], indent, depth + 1);
      }
      if (pretty) newline(out, depth);
      out.push_back(']');
      return;
    }
    case Type::Object: {
      const Object& o = v.asObject();
      if (o.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : o) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, depth + 1);
        WriteString(out, name);
        out.append(pretty ? ": " : ":");
        writeValue(out, member, indent, depth + 1);
      }
      if (pretty) newline(out, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // the bytes from start to i are copied as they are
  auto flush = [&](size_t i) { out.append(s.substr(start, i - start)); };
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          // Other controls, and the HTML-sensitive < > & so the text is safe to embed.
          out.append("\\u00");
          out.push_back(kLowerHex[b >> 4]);
          out.push_back(kLowerHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (d.rune == util::kRuneError && d.len == 1) {
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line and paragraph separators end a line in JavaScript source.
      flush(i);
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.len;
      start = i;
      continue;
    }
    i += d.len;
  }
  flush(s.size());
  out.push_back('"');
}

std::string FormatNumber(double d) {
  if (!std::isfinite(d)) return "null";
  const double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = util::FormatFloat(d, 'e');
    // A one-digit negative exponent loses its padding zero: 1e-07 becomes 1e-7.
    const size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return util::FormatFloat(d, 'f');
}

void WriteTo(std::string& out, const Value& v, Indent indent) { writeValue(out, v, indent, 0); }

std::string Write(const Value& v, Indent indent) {
  std::string out;
  WriteTo(out, v, indent);
  return out;
}

}  // namespace drova::json
