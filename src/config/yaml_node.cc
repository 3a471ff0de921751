/*
 * Builds YAML nodes, looks up their entries and reads them as the kind a caller expects. AsText
 * and AsMap accept a null node as empty and report any other mismatch through typeError.
 */
#include <fmt/format.h>

#include "config/yaml.h"

namespace drova::config {
namespace {

std::string_view typeName(YamlNode::Type t) {
  switch (t) {
    case YamlNode::Type::Null: return "nothing";
    case YamlNode::Type::Text: return "a text";
    case YamlNode::Type::Map: return "a mapping";
    case YamlNode::Type::List: return "a list";
  }
  return "?";
}

Error typeError(const YamlNode& node, std::string_view what, std::string_view want) {
  return errs::Plain(fmt::format("line {}: {}: expected {}, found {}", node.line, what, want,
                                 typeName(node.type)));
}

}  // namespace

YamlNode YamlNode::Str(std::string s) {
  YamlNode n;
  n.type = Type::Text;
  n.text = std::move(s);
  return n;
}

YamlNode YamlNode::Mapping() {
  YamlNode n;
  n.type = Type::Map;
  return n;
}

YamlNode& YamlNode::Add(std::string key, YamlNode value) {
  entries.push_back({std::move(key), std::move(value)});
  return entries.back().value;
}

const YamlNode* YamlNode::Find(std::string_view key) const {
  // Searching from the back makes the last duplicate win, as Add does not check for existing keys.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Result<std::string> AsText(const YamlNode& node, std::string_view what) {
  if (node.type == YamlNode::Type::Null) return std::string();
  if (node.type != YamlNode::Type::Text) return typeError(node, what, "a text");
  return node.text;
}

Result<const std::vector<YamlEntry>*> AsMap(const YamlNode& node, std::string_view what) {
  // Being static, the empty list outlives the call, so the returned pointer stays valid.
  static const std::vector<YamlEntry> kNone;
  if (node.type == YamlNode::Type::Null) return &kNone;
  if (node.type != YamlNode::Type::Map) return typeError(node, what, "a mapping");
  // This points into the node, which must outlive its use.
  return &node.entries;
}

}  // namespace drova::config
