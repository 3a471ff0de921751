#pragma once

// The built-in functions of the template language (internal to the engine).

#include <string_view>
#include <vector>

#include "errs/result.h"
#include "render/template/value.h"

namespace drova::render::tmpl {

// How an argument is taken: as it is (a boxed element stays boxed), as an
// interface value, or as a string (printf's format).
enum class Param { Value, Any, String };

struct Builtin {
  std::string_view name;
  std::vector<Param> params;  // with `variadic`, the last one repeats
  bool variadic = false;
  // The call; null for "and" and "or", which the executor evaluates lazily.
  Result<Val> (*call)(const std::vector<Val>& args) = nullptr;
};

// findBuiltin gives the built-in of that name, or nullptr.
const Builtin* findBuiltin(std::string_view name);

// truth is the truth of a value in if, with, and, or and not: false for no
// value and nil, zero numbers, false, and empty texts, lists and maps.
bool truth(const Val& v);

}  // namespace drova::render::tmpl
