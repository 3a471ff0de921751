#include <algorithm>
#include <map>

#include "render/formats/formats.h"
#include "render/renderer.h"
#include "util/text.h"
#include "util/unicode.h"

namespace drova::render {

namespace {

using Registry = std::map<std::string, std::unique_ptr<Renderer>, std::less<>>;

void add(Registry& reg, std::unique_ptr<Renderer> r) {
  std::string name(r->Name());
  reg[std::move(name)] = std::move(r);
}

Registry builtins() {
  Registry reg;
  add(reg, NewTable());
  add(reg, NewJSON());
  add(reg, NewNDJSON());
  add(reg, NewYAML());
  add(reg, NewSeparated("csv", ','));
  add(reg, NewSeparated("tsv", '\t'));
  add(reg, NewTemplate());
  add(reg, NewPlain());
  return reg;
}

// The registry is built on first use; C++ runs that initialisation once, even
// when several threads arrive at the same time.
Registry& registry() {
  static Registry reg = builtins();
  return reg;
}

}  // namespace

void Register(std::unique_ptr<Renderer> r) { add(registry(), std::move(r)); }

const Renderer* Get(std::string_view name) {
  const std::string key = util::ToLower(util::TrimAsciiSpace(name));
  const Registry& reg = registry();
  auto it = reg.find(key);
  return it == reg.end() ? nullptr : it->second.get();
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const auto& entry : registry()) names.push_back(entry.first);
  return names;  // the map keeps them sorted
}

}  // namespace drova::render
