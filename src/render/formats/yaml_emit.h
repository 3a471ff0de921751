#pragma once

// Our YAML writer for output documents: block style, two blanks of
// indentation, UTF-8 as it is, mapping keys in natural order (a run of digits
// compares by its value, so key2 comes before key10), numbers in the shortest
// %g form, and every text that a reader would take for another type (true,
// null, 123, 1.5, 2024-01-02, the empty text) quoted. Text is written plain
// when it can be, else in single quotes; text with a line break in a literal
// block ("|"); text with characters that have no printable form in double
// quotes with escapes. Nesting is walked with an explicit stack.

#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"

namespace drova::render {

// AppendYAML appends `v` as a whole YAML document (no "---" or "..." markers).
void AppendYAML(std::string& out, const json::Value& v);
void AppendYAML(std::string& out, const json::Object& obj);

// YAMLWriter writes many values with one writer, which remembers the key order
// and key texts of the mappings it met: rows with the same members cost one
// sort between them. Not for use by several threads at once.
class YAMLWriter {
 public:
  YAMLWriter();
  ~YAMLWriter();
  YAMLWriter(const YAMLWriter&) = delete;
  YAMLWriter& operator=(const YAMLWriter&) = delete;

  // Document appends a whole document.
  void Document(std::string& out, const json::Value& v);
  void Document(std::string& out, const json::Object& obj);
  // Item appends `row` as one item ("- ...") of a top-level sequence.
  void Item(std::string& out, const json::Object& row);

  struct Plan;

 private:
  // Where a node is written: alone at the top, after "key:", or after "- ".
  enum class Ctx { Top, MapValue, SeqItem };
  struct Frame;
  struct State;

  std::shared_ptr<const Plan> planFor(const json::Object& o);
  void inlineText(std::string_view text, Ctx ctx);
  void node(const json::Value& v, Ctx ctx, size_t indent);
  void object(const json::Object& o, Ctx ctx, size_t indent);
  void open(Frame& f, Ctx ctx, size_t indent);
  void loop();

  std::unique_ptr<State> state_;
};

// NaturalLess is the key order of the writer's mappings.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace drova::render
