// The one place that calls yaml-cpp. It throws on malformed input; everything
// is caught here and returned as an error value.
#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include "config/yaml.h"

namespace drova::config {
namespace {

// Aliases make yaml-cpp share nodes, and copying them out can multiply a
// small hostile file into a huge tree. No file of ours comes near this.
constexpr size_t kMaxNodes = 100000;

std::string position(const YAML::Mark& mark) {
  if (mark.is_null()) return "";
  return fmt::format("line {}, column {}: ", mark.line + 1, mark.column + 1);
}

struct Converter {
  size_t count = 0;

  Result<YamlNode> convert(const YAML::Node& in) {
    if (++count > kMaxNodes) return errs::Plain("document has too many nodes");
    YamlNode out;
    out.line = in.Mark().is_null() ? 0 : in.Mark().line + 1;
    switch (in.Type()) {
      case YAML::NodeType::Scalar:
        out.type = YamlNode::Type::Text;
        out.text = in.Scalar();
        return out;
      case YAML::NodeType::Sequence:
        // No record of ours holds a list; its items are never needed.
        out.type = YamlNode::Type::List;
        return out;
      case YAML::NodeType::Map:
        out.type = YamlNode::Type::Map;
        for (const auto& kv : in) {
          if (!kv.first.IsScalar() && !kv.first.IsNull()) {
            return errs::Plain(fmt::format("{}mapping key is not a text", position(kv.first.Mark())));
          }
          auto value = convert(kv.second);
          if (!value) return value;
          out.entries.push_back({kv.first.IsNull() ? std::string() : kv.first.Scalar(),
                                 std::move(*value)});
        }
        return out;
      default:
        return out;
    }
  }
};

}  // namespace

Result<YamlNode> ParseYaml(std::string_view text) {
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    return Converter{}.convert(root);
  } catch (const YAML::Exception& e) {
    return errs::Plain(position(e.mark) + e.msg);
  } catch (const std::exception& e) {
    return errs::Plain(e.what());
  }
}

}  // namespace drova::config
