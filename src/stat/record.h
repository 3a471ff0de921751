#pragma once

// The reading of one record of an analysed stream: dotted paths, key texts,
// type names and the folding of key texts. These are the rules every analysis
// verb compares, counts and displays values by; the operations over whole
// streams (ops.h) apply exactly these rules to records they read in place.

#include <string>
#include <string_view>

#include "json/value.h"

namespace drova::stat {

// Record is one record of a stream: a JSON object held as a map, every number
// a double. A record that was null reads like an object without members.
using Record = json::Value;

// Get gives the value at a dotted path, or nullptr when nothing is found. The
// path splits at every "." (empty segments count); an object is entered by the
// member of exactly that name, an array by a segment that reads as a decimal
// integer below its length, and anything else ends the search with nothing.
// The value found may be null. The empty path finds nothing.
const json::Value* Get(const Record& record, std::string_view path);

// Key gives the key text of a value (nullptr: not found): empty for nothing
// and null; "true"/"false"; integral numbers below 10^15 in magnitude as
// integers, other numbers in the shortest %g form; strings as they are;
// arrays and objects as compact JSON with sorted members.
std::string Key(const json::Value* v);

// typeName gives "null", "bool", "int" (a number with an integral value),
// "float", "string", "array" or "object".
std::string_view typeName(const json::Value& v);

// FoldKey trims white space at both ends, lower-cases the text (Unicode simple
// case mapping) and drops one trailing ".".
std::string FoldKey(std::string_view text);

}  // namespace drova::stat
