#pragma once

// JSON text of values for the renderers: the platform encoding (sorted
// members, HTML-safe escapes, shortest numbers), compact or indented by two
// blanks. Written with an explicit stack, so a deeply nested value costs heap,
// not call stack.

#include <cstddef>
#include <string>

#include "json/value.h"

namespace drova::render {

enum class JSONStyle { Compact, Indented };

// AppendJSON appends the JSON text of `v`. With Indented, `depth` is the
// nesting level the value starts at: its inner lines are indented by
// 2 * (depth + 1) blanks and its closing bracket by 2 * depth.
void AppendJSON(std::string& out, const json::Value& v, JSONStyle style, size_t depth = 0);
void AppendJSON(std::string& out, const json::Object& obj, JSONStyle style, size_t depth = 0);

}  // namespace drova::render
