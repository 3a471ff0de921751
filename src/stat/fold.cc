/*
 * Lower-cases key text byte by byte while it is ASCII; from the first other byte on, the Unicode
 * tables convert the whole remainder.
 */
#include "stat/fold.h"

#include "stat/scan.h"
#include "util/text.h"
#include "util/unicode.h"

namespace drova::stat::detail {

void AppendLower(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Rare in keys: leave the rest to the Unicode tables.
      out.append(util::ToLower(text.substr(i)));
      return;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
}

void AppendFolded(std::string& out, std::string_view text) {
  const size_t start = out.size();
  AppendLower(out, util::TrimSpace(text));
  // Comparing with start protects a dot already in out; "Inc.." becomes "inc.".
  if (out.size() > start && out.back() == '.') out.pop_back();
}

}  // namespace drova::stat::detail
