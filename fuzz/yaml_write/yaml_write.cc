// The YAML writer on any texts: the input, cut at NUL bytes, gives the keys
// and texts of a document (some in a nested mapping) and the fields of a
// configuration and of a credential. Everything written must read back as
// the same bytes, whatever they are (invalid UTF-8, byte order marks, line
// breaks, indicators, texts YAML would read as numbers or nulls).

#include <string>
#include <vector>

#include "auth/store.h"
#include "config/config.h"
#include "config/yaml.h"
#include "fuzz_check.h"
#include "yaml_node.h"

using namespace drova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> t = fuzz::Split(fuzz::Text(data, size));

  // One text alone, as the value of a key.
  {
    const std::string doc = "k: " + config::FormatYamlText(t[0]) + "\n";
    Result<config::YamlNode> back = config::ParseYaml(doc);
    fuzz::Check(back.ok(), "a written text does not read back", doc, back.ok() ? "" : back.error().msg);
    const config::YamlNode* v = back->Find("k");
    fuzz::Check(v != nullptr && v->type == config::YamlNode::Type::Text && v->text == t[0],
                "a written text reads back as other bytes", doc, fuzz::Describe(*back));
  }

  // A document: pairs of texts, every third pair in a nested mapping.
  config::YamlNode root = config::YamlNode::Mapping();
  config::YamlNode nested = config::YamlNode::Mapping();
  for (size_t i = 0; i + 1 < t.size(); i += 2) {
    config::YamlNode& into = (i / 2) % 3 == 2 ? nested : root;
    if (into.Find(t[i]) == nullptr) into.Add(t[i], config::YamlNode::Str(t[i + 1]));
  }
  if (!nested.entries.empty() && root.Find("\x01nested") == nullptr) root.Add("\x01nested", nested);
  const std::string doc = config::EmitYaml(root);
  Result<config::YamlNode> back = config::ParseYaml(doc);
  fuzz::Check(back.ok(), "a written document does not read back", doc, back.ok() ? "" : back.error().msg);
  fuzz::Check(fuzz::Describe(*back) == fuzz::Describe(root), "a written document reads back otherwise", doc,
              fuzz::Describe(*back));

  // A configuration and a credential with these texts as names and fields.
  t.resize(8);
  config::File file;
  file.current_profile = t[0];
  config::Profile& p = file.profiles[t[1]];
  p.server = t[2];
  p.space = t[3];
  p.output = t[4];
  p.timeout = t[5];
  const std::string saved = config::SerializeFile(file);
  Result<config::File> read = config::ParseFile("config.yaml", saved);
  fuzz::Check(read.ok(), "a saved configuration does not read back", saved, read.ok() ? "" : read.error().msg);
  fuzz::Check(read->current_profile == t[0] && read->profiles.size() == 1 && read->profiles.count(t[1]) == 1,
              "a saved configuration reads back with other names", saved);
  const config::Profile& q = read->profiles.at(t[1]);
  fuzz::Check(q.server == p.server && q.space == p.space && q.output == p.output && q.timeout == p.timeout,
              "a saved profile reads back otherwise", saved);

  std::map<std::string, auth::Credential, std::less<>> creds;
  creds[t[1]] = auth::Credential{t[6], t[7]};
  const std::string stored = auth::SerializeCredentials(creds);
  auto loaded = auth::ParseCredentials("credentials.yaml", stored);
  fuzz::Check(loaded.ok(), "saved credentials do not read back", stored, loaded.ok() ? "" : loaded.error().msg);
  fuzz::Check(loaded->size() == 1 && loaded->count(t[1]) == 1 && loaded->at(t[1]).token == t[6] &&
                  loaded->at(t[1]).scheme == t[7],
              "saved credentials read back otherwise", stored);
  return 0;
}
