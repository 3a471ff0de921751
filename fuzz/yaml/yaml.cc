// The YAML reader and the decoding of config.yaml and credentials.yaml on
// any text. What reads is written back: a document as block YAML (nulls and
// lists become texts and empty mappings, the only things the writer takes),
// the configuration and the credentials as the program saves them; each
// must read back as what was written.

#include <string>

#include "auth/store.h"
#include "config/config.h"
#include "config/yaml.h"
#include "fuzz_check.h"
#include "yaml_node.h"

using namespace drova;

namespace {

// Only mappings and texts are written, with keys that differ.
config::YamlNode writable(const config::YamlNode& n) {
  switch (n.type) {
    case config::YamlNode::Type::Null: return config::YamlNode::Str("");
    case config::YamlNode::Type::Text: return config::YamlNode::Str(n.text);
    case config::YamlNode::Type::List: return config::YamlNode::Mapping();
    case config::YamlNode::Type::Map: break;
  }
  config::YamlNode m = config::YamlNode::Mapping();
  for (const config::YamlEntry& e : n.entries) {
    if (m.Find(e.key) == nullptr) m.Add(e.key, writable(e.value));
  }
  return m;
}

std::string describeFile(const config::File& f) {
  std::string out = f.current_profile + "\n";
  for (const auto& [name, p] : f.profiles) {
    out += name + "\n" + p.server + "\n" + p.space + "\n" + p.output + "\n" + p.timeout + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::Text(data, size));
  Result<config::YamlNode> root = config::ParseYaml(text);
  if (!root.ok()) {
    fuzz::Check(root.error().plain, "a YAML fault is not plain", root.error().msg);
  } else if (root->type == config::YamlNode::Type::Map) {
    const config::YamlNode w = writable(*root);
    const std::string out = config::EmitYaml(w);
    Result<config::YamlNode> back = config::ParseYaml(out);
    fuzz::Check(back.ok(), "written YAML does not read back", out, back.ok() ? "" : back.error().msg);
    fuzz::Check(fuzz::Describe(*back) == fuzz::Describe(w), "written YAML reads back as another document", out,
                fuzz::Describe(*back));
  }

  Result<config::File> file = config::ParseFile("config.yaml", text);
  if (file.ok()) {
    const std::string out = config::SerializeFile(*file);
    Result<config::File> back = config::ParseFile("config.yaml", out);
    fuzz::Check(back.ok(), "a saved configuration does not read back", out, back.ok() ? "" : back.error().msg);
    // The server is always written, so an absent one reads back empty.
    fuzz::Check(describeFile(*back) == describeFile(*file), "a saved configuration reads back otherwise", out);
  } else {
    fuzz::Check(file.error().msg.starts_with("parse config.yaml: "), "a configuration fault without its file",
                file.error().msg);
  }

  auto creds = auth::ParseCredentials("credentials.yaml", text);
  if (creds.ok()) {
    const std::string out = auth::SerializeCredentials(*creds);
    auto back = auth::ParseCredentials("credentials.yaml", out);
    fuzz::Check(back.ok(), "saved credentials do not read back", out, back.ok() ? "" : back.error().msg);
    fuzz::Check(back->size() == creds->size(), "saved credentials read back as another number", out);
    for (const auto& [name, c] : *creds) {
      auto it = back->find(name);
      fuzz::Check(it != back->end() && it->second.token == c.token && it->second.scheme == c.scheme,
                  "saved credentials read back otherwise", out);
    }
  }
  return 0;
}
