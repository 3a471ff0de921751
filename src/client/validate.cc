/*
 * Checks a parameter object against what a capability declares and stops at the first mismatch
 * with a usage error that names the flag. Declared parameters are checked first, in their declared
 * order, and only then are undeclared names looked for.
 */
#include <algorithm>

#include <fmt/format.h>

#include "client/client.h"
#include "util/format.h"
#include "util/text.h"

namespace drova::client {
namespace {

// Null and empty text count as absent, so an optional parameter holding either skips the value
// checks. False and 0 count as present.
bool missing(const json::Value* v) {
  return v == nullptr || v->isNull() || (v->isString() && v->asString().empty());
}

Error usage(std::string msg) { return Error{Kind::Usage, std::move(msg)}; }

// Checks one declared parameter that is present.
Result<void> checkValue(const manifest::Param& p, const json::Value& v) {
  std::string flag = FlagName(p.Name);
  if (!p.Enum.empty()) {
    // The allowed values are text, so a number or boolean is compared in its text form.
    std::string text = valueText(v);
    if (std::find(p.Enum.begin(), p.Enum.end(), text) == p.Enum.end()) {
      return usage(fmt::format("--{} must be one of: {}", flag, util::Join(p.Enum, ", ")));
    }
  }
  // Only numbers are range-checked; text that looks like a number is coerced
  // (or rejected) by the command layer, not here.
  if ((p.Type == "integer" || p.Type == "number") && v.isNumber()) {
    double n = v.asNumber();
    // Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0 is refused.
    if (p.Min && n < *p.Min) return usage(fmt::format("--{} must be >= {}", flag, util::FormatG(*p.Min)));
    if (p.Max && n > *p.Max) return usage(fmt::format("--{} must be <= {}", flag, util::FormatG(*p.Max)));
  }
  return {};
}

}  // namespace

Result<void> Client::Validate(const json::Object& params, const manifest::Capability& cap) {
  for (const manifest::Param& p : cap.Params) {
    auto it = params.find(p.Name);
    const json::Value* v = it == params.end() ? nullptr : &it->second;
    if (missing(v)) {
      if (p.Required) {
        return Error{Kind::Usage, fmt::format("--{} is required", FlagName(p.Name)), {},
                     fmt::format("see `{} --help`", cap.CommandLine())};
      }
      continue;
    }
    if (Result<void> ok = checkValue(p, *v); !ok) return ok;
  }
  // An undeclared name is refused even when its value is null.
  for (const auto& [name, value] : params) {
    if (cap.Param(name) == nullptr) {
      return usage(fmt::format("{} does not accept --{}", cap.CommandLine(), FlagName(name)));
    }
  }
  return {};
}

}  // namespace drova::client
