#pragma once

// The table format's text rules, public for the tests and for commands that
// print single cells the same way.

#include <cstdint>
#include <string>
#include <string_view>

namespace drova::render {

// sanitize puts a text on one line: line feed, carriage return and tab become
// a blank; other characters below code 32, and code 127, are removed.
std::string sanitize(std::string_view s);

// Truncate cuts a text to `limit` bytes: unchanged when limit <= 0 or the text
// fits; the first byte when limit is 1; else the first limit-1 bytes and "…".
// A cut that would fall inside a multi-byte character moves back to its start.
std::string Truncate(std::string_view s, int64_t limit);

}  // namespace drova::render
