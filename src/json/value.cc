/*
 * Looks up object members by name, either exactly or, when that fails, by a scan that ignores
 * ASCII letter case. The returned pointers refer into the object, so they last only as long as
 * that member.
 */
#include "json/value.h"

namespace drova::json {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  const Object& obj = asObject();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

const Value* FindFold(const Object& obj, std::string_view key) {
  if (auto it = obj.find(key); it != obj.end()) return &it->second;
  // Walks in byte order, so among names that fold alike the smallest wins: "NAME" picks "Name"
  // before "name".
  for (const auto& [name, value] : obj) {
    if (equalFoldASCII(name, key)) return &value;
  }
  return nullptr;
}

}  // namespace drova::json
