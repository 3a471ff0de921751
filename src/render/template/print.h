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

#include "render/template/value.h"

namespace drova::render::tmpl {

// Nested lists and maps are walked without recursion, so any depth prints.
std::string Sprint(const std::vector<Val>& args);
std::string Sprintln(const std::vector<Val>& args);
std::string Sprintf(std::string_view format, const std::vector<Val>& args);

}  // namespace drova::render::tmpl
