/*
 * Walks a tree depth first, appending to one string. Entry order counts, and a list shows only as
 * [], whatever it holds.
 */
#pragma once

// Shared by the YAML fuzz targets: a node tree as one comparable text.

#include <string>

#include "config/yaml.h"

namespace drova::fuzz {

inline void Describe(const config::YamlNode& n, std::string& out) {
  switch (n.type) {
    case config::YamlNode::Type::Null: out += "~"; break;
    // The byte count in front keeps quotes, commas or braces inside a text from passing for
    // structure: ab gives '2:ab.
    case config::YamlNode::Type::Text: out += "'" + std::to_string(n.text.size()) + ":" + n.text; break;
    case config::YamlNode::Type::List: out += "[]"; break;
    case config::YamlNode::Type::Map:
      out += "{";
      for (const config::YamlEntry& e : n.entries) {
        out += std::to_string(e.key.size()) + ":" + e.key + "=";
        Describe(e.value, out);
        out += ",";
      }
      out += "}";
      break;
  }
}

inline std::string Describe(const config::YamlNode& n) {
  std::string out;
  Describe(n, out);
  return out;
}

}  // namespace drova::fuzz
