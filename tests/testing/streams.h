#pragma once

#include <cstdio>
#include <string>

namespace drova::testing {

// ReadBack gives everything written to `f` (a temporary file standing in for
// a stream), from its start; the file stays open.
inline std::string ReadBack(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

}  // namespace drova::testing
