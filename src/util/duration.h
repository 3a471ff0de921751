#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace drova::util {

using Duration = std::chrono::nanoseconds;

// ParseDuration reads the duration text: an optional sign, then one or more
// decimal numbers each with an optional fraction and a unit (ns, us, µs, ms, s,
// m, h) written together: "2s", "1m30s", "1.5h", "-300ms". A bare "0" is zero.
// Empty text and a number without a unit fail with a plain error
// `time: invalid duration "x"` / `time: missing unit in duration "x"`.
Result<Duration> ParseDuration(std::string_view s);

// FormatDuration writes the same notation: "30s", "1m30s", "10m0s", "1h0m0s",
// "1.5s", "300ms", "2µs", "0s".
std::string FormatDuration(Duration d);

}  // namespace drova::util
