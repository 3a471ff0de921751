/*
 * Puts the detail helpers behind plain json::Value and text: lookup, key text and type name wrap
 * the caller's value in a ValueView, and folding collects into a new string.
 */
#include "stat/record.h"

#include "stat/fold.h"
#include "stat/walk.h"

namespace drova::stat {

const json::Value* Get(const Record& record, std::string_view path) {
  detail::ValueView found;
  if (!detail::Locate(detail::ValueView(&record), detail::ParsePath(path), found)) return nullptr;
  return &found.value();
}

std::string Key(const json::Value* v) {
  if (v == nullptr) return {};
  std::string buf;
  // Copied out while buf, which may hold the text, is alive.
  return std::string(detail::KeyText(detail::ValueView(v), buf));
}

std::string_view typeName(const json::Value& v) { return detail::TypeName(detail::ValueView(&v)); }

std::string FoldKey(std::string_view text) {
  std::string out;
  detail::AppendFolded(out, text);
  return out;
}

}  // namespace drova::stat
