#include "stat/walk.h"

#include <charconv>

namespace drova::stat::detail {

namespace {

// Reads a segment as a decimal integer, optionally signed, that fits in 64 bits.
bool parseIndex(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

Path ParsePath(std::string_view path) {
  Path out;
  if (path.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    const std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    Segment s;
    s.name = std::string(seg);
    int64_t idx = 0;
    if (parseIndex(seg, idx) && idx >= 0) {
      s.is_index = true;
      s.index = static_cast<uint64_t>(idx);
    }
    out.push_back(std::move(s));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace drova::stat::detail
