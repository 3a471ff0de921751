#pragma once

// The predicate of `stat filter --where`: "<field> <op> [value]".

#include <string>
#include <string_view>

#include "errs/result.h"

namespace drova::stat {

struct Where {
  std::string field;  // a dotted path
  std::string op;     // an operation word of Filter: eq, ne, gt, lt, contains, exists, missing
  std::string value;  // empty for exists and missing
};

// parseWhere splits the text at runs of white space into the field, the
// operator (==, !=, >, <, contains, exists, missing) and the value: the
// remaining words joined by single blanks, without the single and double
// quotes at its ends. Failures are usage errors:
//   "--where must be '<field> <op> [value]'" (fewer than two words),
//   "unknown operator %q", "operator %q needs a value".
Result<Where> parseWhere(std::string_view text);

}  // namespace drova::stat
