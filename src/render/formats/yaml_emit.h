#pragma once

// Our YAML writer for output documents: block style, two blanks of
// indentation, UTF-8 as it is, mapping keys in natural order (a run of digits
// compares by its value, so key2 comes before key10), numbers in the shortest
// %g form, and every text that a reader would take for another type (true,
// null, 123, 1.5, 2024-01-02, the empty text) quoted. Text is written plain
// when it can be, else in single quotes; text with a line break in a literal
// block ("|"); text with characters that have no printable form in double
// quotes with escapes. Nesting is walked with an explicit stack.

#include <string>
#include <string_view>

#include "json/value.h"

namespace drova::render {

// AppendYAML appends `v` as a whole YAML document (no "---" or "..." markers).
void AppendYAML(std::string& out, const json::Value& v);
void AppendYAML(std::string& out, const json::Object& obj);

// AppendYAMLItem appends `row` as one item ("- ...") of a top-level sequence.
void AppendYAMLItem(std::string& out, const json::Object& row);

// NaturalLess is the key order of the writer's mappings.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace drova::render
