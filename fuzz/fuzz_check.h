#pragma once

// Shared by the fuzz targets: a failed expectation prints what differed and
// aborts, which libFuzzer reports as a crash and keeps the input for.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace drova::fuzz {

[[noreturn]] inline void Fail(std::string_view what, std::string_view a = {}, std::string_view b = {}) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!a.empty() || !b.empty()) {
    std::fprintf(stderr, "  first:  %.*s\n  second: %.*s\n", static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
  }
  std::abort();
}

inline void Check(bool ok, std::string_view what, std::string_view a = {}, std::string_view b = {}) {
  if (!ok) Fail(what, a, b);
}

// Text gives the fuzzer's bytes as a string view.
inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Split cuts the input at every NUL byte, so one input carries several texts
// (arguments, names, values). A NUL-free input is one text.
inline std::vector<std::string> Split(std::string_view in, char sep = '\0') {
  std::vector<std::string> out;
  for (;;) {
    const size_t at = in.find(sep);
    out.emplace_back(in.substr(0, at));
    if (at == std::string_view::npos) return out;
    in.remove_prefix(at + 1);
  }
}

}  // namespace drova::fuzz
