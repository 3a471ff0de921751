#pragma once

// The table format's text rules, public for the tests and for commands that
// print single cells the same way.

#include <string>
#include <string_view>

namespace drova::render {

// sanitize puts a text on one line: line feed, carriage return and tab become
// a blank; other characters below code 32, and code 127, are removed.
std::string sanitize(std::string_view s);

}  // namespace drova::render
