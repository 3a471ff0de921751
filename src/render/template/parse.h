#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "render/template/node.h"

namespace drova::render::tmpl {

// Parse reads `text` as the template `name` and the templates it defines with
// {{define}} and {{block}}. `known` tells whether a function name may be
// called. A fault gives a plain error in the form
// "template: NAME:LINE: description". Nesting of parentheses and control
// structures is limited, so no template can exhaust the stack.
Result<TreeSet> Parse(std::string_view name, std::string_view text,
                      const std::function<bool(std::string_view)>& known);

// The deepest nesting of parentheses and control structures accepted.
inline constexpr int kMaxParseDepth = 200;

}  // namespace drova::render::tmpl
