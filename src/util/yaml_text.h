#pragma once

#include <string_view>

// Whether a text written as a plain YAML scalar would read back as something
// other than that text. Both YAML writers of the program (the configuration
// files and the yaml output format) quote such texts.
namespace drova::util {

// How wide the number and date rules are. The words (null, ~, the booleans of
// YAML 1.1 and 1.2, the merge key "<<" and the value key "=") and the empty
// text count in both.
enum class YamlResolve {
  // The forms a YAML 1.1 or 1.2 reader resolves: integers in any base
  // (0x1F, 0o17, 0b101, with "_" between digits), decimals with an exponent,
  // signed infinities, not-a-number, base-60 numbers (1:30), and dates
  // (2001-12-14, optionally followed by a time). "1.2.3" and "10.0.0.1" stay
  // text. For output that other programs read.
  Exact,
  // Also anything that begins with a digit or "." (after one sign) and is
  // made only of digits and the characters "_.:eE+-" ("1.2.3" counts), and
  // any text that begins "YYYY-D". For the program's own files: a reader of
  // any age reads them back alike, and quoting a text costs nothing.
  Broad,
};

// YamlReadsAsOtherType: the plain form of `s` would be read as null, a
// boolean, a number, a date or a merge key rather than as text.
bool YamlReadsAsOtherType(std::string_view s, YamlResolve resolve);

}  // namespace drova::util
