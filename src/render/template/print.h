#pragma once

// The formatting of values the template functions print, printf and println
// perform, and of every value an action writes. It follows Go's fmt package
// for the kinds a template over JSON data meets: the verbs v s q d x X o b c U
// e E f F g G t T and %%, the flags "+-# 0", width and precision (also "*"
// and "[n]" argument indexes), and the "%!d(float64=1.5)" texts for a verb
// that does not fit its value, a missing or an extra argument. Maps print as
// map[k:v ...] with sorted keys, lists as [a b c], nil as <nil>.

#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "render/template/value.h"

namespace drova::render::tmpl {

// The deepest nesting of lists and maps these functions print.
inline constexpr int kMaxPrintDepth = 1100;

// Each fails only for a value nested deeper than kMaxPrintDepth.
Result<std::string> Sprint(const std::vector<Val>& args);
Result<std::string> Sprintln(const std::vector<Val>& args);
Result<std::string> Sprintf(std::string_view format, const std::vector<Val>& args);

}  // namespace drova::render::tmpl
