#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

// The YAML of the program's own files (config.yaml, credentials.yaml): nested
// mappings whose leaves are texts. Reading accepts any YAML that reads one way
// only; writing produces the one fixed layout of those files, and every text
// written reads back as the same bytes.
namespace drova::config {

struct YamlEntry;

// YamlNode is one node of a document. Scalars of every kind are kept as the
// text that was written ("yes", "123"), so a record field never changes type.
struct YamlNode {
  enum class Type { Null, Text, Map, List };

  Type type = Type::Null;
  std::string text;                // Type::Text
  std::vector<YamlEntry> entries;  // Type::Map, in document order
  int line = 0;                    // 1-based source line; 0 for built nodes

  static YamlNode Str(std::string s);
  static YamlNode Mapping();
  // Add appends an entry to a mapping and gives the added value. The
  // reference lasts until the next Add to this same mapping.
  YamlNode& Add(std::string key, YamlNode value);
  // Find gives the value of the last entry with this key, or nullptr.
  const YamlNode* Find(std::string_view key) const;
};

struct YamlEntry {
  std::string key;
  YamlNode value;
};

// ParseYaml reads `text` as UTF-8, whatever its first bytes, and gives its one
// document; an empty text gives a Null node. An untagged plain scalar that
// YAML reads as null ("", "~", "null") is Null, as a key the empty text; every
// other scalar is its text as written, whatever its tag, except that the
// binary tag ("!!binary", base64) gives the bytes it encodes. A list keeps
// none of its items; aliases are expanded.
//
// Errors are plain, "line L, column C: " and what is wrong: a syntax error,
// invalid UTF-8, a second document, a key that is a collection, an unknown
// alias, bad base64, and a quoted text or flow collection that goes on over
// lines not indented more than the collection holding it (the mark of a
// missing closing quote). More than 100000 nodes, aliases counted, give
// "document has too many nodes".
Result<YamlNode> ParseYaml(std::string_view text);

// AsText gives a text node's text, or "" for a null node; any other node is
// an error naming `what` (the key path) and the line.
Result<std::string> AsText(const YamlNode& node, std::string_view what);

// AsMap gives a mapping's entries, or none for a null node; any other node is
// an error naming `what` and the line.
Result<const std::vector<YamlEntry>*> AsMap(const YamlNode& node, std::string_view what);

// EmitYaml writes a mapping as block YAML: "key: value" lines in entry order,
// nested mappings indented by four blanks per level, an empty mapping as
// "{}", texts plain unless YAML would read them differently (FormatYamlText).
// A key longer than YAML allows before its ":" is written as "? key" with the
// ":" on the next line.
std::string EmitYaml(const YamlNode& root);

// FormatYamlText gives a text as a YAML scalar that reads back as the same
// text: plain where that is safe, else double-quoted with escapes. Plain is
// not safe for the empty text, texts that YAML would read as null, a boolean,
// a number or a date, texts that begin with an indicator or a blank, end with
// a blank, or hold ": ", " #", a line break or another control character. A
// text that is not valid UTF-8 is written as binary data ("!!binary" and its
// base64), since no YAML escape stands for a raw byte.
std::string FormatYamlText(std::string_view s);

}  // namespace drova::config
