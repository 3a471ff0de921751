#pragma once

// Internal to the json folder: a validating scan of JSON text that the fast
// parser leans on where it falls short. It names the first fault the way a
// user can act on ("invalid character 'x' after array element"), lists the
// rewrites that let the fast parser read what it would otherwise reject
// (integers beyond 64 bits, lone surrogate escapes, a negative zero it would
// read as 0), and finds the raw text of each member of a top-level object.
// It keeps its own stack of open containers, so deep nesting costs no stack.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drova::json::detail {

// The deepest nesting of arrays and objects that is read.
inline constexpr size_t kMaxDepth = 1024;

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Replace the bytes [begin, end) with `text`.
struct Fix {
  size_t begin = 0;
  size_t end = 0;
  std::string_view text;
};

struct Scan {
  std::string error;          // empty when the text is one valid JSON document
  std::vector<Fix> fixes;     // in text order, not overlapping
  std::vector<Span> members;  // the value of each top-level object member, in text order
};

// ScanText checks `text` (valid UTF-8) as one JSON document.
Scan ScanText(std::string_view text);

// Whether the text may hold the number -0, which the fast parser reads as the
// integer 0 and so loses its sign. Only the bytes of the text are read.
bool MayHoldNegativeZero(std::string_view text);

// ApplyFixes gives `text` with every fix applied.
std::string ApplyFixes(std::string_view text, const std::vector<Fix>& fixes);

}  // namespace drova::json::detail
