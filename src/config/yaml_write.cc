#include <array>
#include <cassert>

#include <fmt/format.h>

#include "config/base64.h"
#include "config/yaml.h"
#include "util/unicode.h"
#include "util/yaml_text.h"

namespace drova::config {
namespace {

constexpr int kIndent = 4;

// A reader takes a key written as "key: value" only when the colon comes
// within 1024 characters of the key's start; a longer key is written in the
// explicit form "? key" and ": value".
constexpr size_t kMaxImplicitKey = 1000;

// The binary tag's text is base64, so it never needs quotes.
constexpr std::string_view kBinaryPrefix = "!!binary ";

// mustEscape: runes that YAML does not allow as they are, or that a reader
// would fold or drop (line breaks, the byte-order mark).
bool mustEscape(char32_t r) {
  return r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029 ||
         r == 0xFEFF || r == 0xFFFE || r == 0xFFFF;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool needsQuotes(std::string_view s) {
  if (util::YamlReadsAsOtherType(s, util::YamlResolve::Broad)) return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  if (isBlank(s.front()) || isBlank(s.back()) || s.starts_with("...")) return true;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == ':' && (i + 1 == s.size() || isBlank(s[i + 1]))) return true;
    if (c == '#' && i > 0 && isBlank(s[i - 1])) return true;
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (mustEscape(d.rune)) return true;
    i += d.len;
  }
  return false;
}

std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const util::DecodedRune d = util::DecodeRune(s, i);
    const char32_t r = d.rune;
    assert(!(r == util::kRuneError && d.len == 1) && "FormatYamlText writes non-UTF-8 as binary");
    if (r == '"') {
      out += "\\\"";
    } else if (r == '\\') {
      out += "\\\\";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r <= 0xFF && mustEscape(r)) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(r));
    } else if (mustEscape(r)) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(r));
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  out += '"';
  return out;
}

void emitMap(const YamlNode& map, int depth, std::string& out) {
  const std::string pad(static_cast<size_t>(depth * kIndent), ' ');
  for (const YamlEntry& e : map.entries) {
    const std::string key = FormatYamlText(e.key);
    out += pad;
    if (key.size() > kMaxImplicitKey) {
      out += "? ";
      out += key;
      out += '\n';
      out += pad;
    } else {
      out += key;
    }
    out += ':';
    switch (e.value.type) {
      case YamlNode::Type::Map:
        if (e.value.entries.empty()) {
          out += " {}\n";
        } else {
          out += '\n';
          emitMap(e.value, depth + 1, out);
        }
        break;
      case YamlNode::Type::Text:
        out += ' ';
        out += FormatYamlText(e.value.text);
        out += '\n';
        break;
      case YamlNode::Type::Null:
      case YamlNode::Type::List:
        assert(false && "the program's files hold only mappings and texts");
        out += " null\n";
        break;
    }
  }
}

}  // namespace

std::string FormatYamlText(std::string_view s) {
  // YAML escapes stand for characters, never for raw bytes: a text that is not
  // UTF-8 can only go through as binary data, which our reader gives back as
  // the same bytes.
  if (!util::ValidUTF8(s)) return std::string(kBinaryPrefix) + EncodeBase64(s);
  return needsQuotes(s) ? doubleQuoted(s) : std::string(s);
}

std::string EmitYaml(const YamlNode& root) {
  assert(root.type == YamlNode::Type::Map && "a document of ours is a mapping");
  if (root.entries.empty()) return "{}\n";
  std::string out;
  emitMap(root, 0, out);
  return out;
}

}  // namespace drova::config
