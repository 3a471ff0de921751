#pragma once

// Private to the stat folder: case folding of key texts for comparison.

#include <string>
#include <string_view>

namespace drova::stat::detail {

// AppendFolded appends the folded form of `text`: white space trimmed at both
// ends, lower case (Unicode simple mapping), one trailing "." dropped.
void AppendFolded(std::string& out, std::string_view text);

// AppendLower appends `text` in lower case (Unicode simple mapping).
void AppendLower(std::string& out, std::string_view text);

}  // namespace drova::stat::detail
