#include <fmt/format.h>

#include "auth/store.h"
#include "config/config.h"
#include "config/files.h"
#include "config/path.h"
#include "config/yaml.h"

namespace drova::auth {
namespace {

constexpr std::string_view kFileName = "credentials.yaml";
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

using Entries = std::map<std::string, Credential, std::less<>>;

std::string orBearer(std::string scheme) {
  return scheme.empty() ? std::string(kSchemeBearer) : scheme;
}

Result<Entries> decode(const config::YamlNode& root) {
  auto top = config::AsMap(root, "document");
  if (!top) return std::move(top).error();
  Entries out;
  const config::YamlNode* creds = root.Find("credentials");
  if (creds == nullptr) return out;
  auto profiles = config::AsMap(*creds, "credentials");
  if (!profiles) return std::move(profiles).error();
  for (const config::YamlEntry& p : **profiles) {
    const std::string where = "credentials." + p.key;
    auto fields = config::AsMap(p.value, where);
    if (!fields) return std::move(fields).error();
    Credential c;
    for (const config::YamlEntry& f : **fields) {
      std::string* field = f.key == "token" ? &c.token : f.key == "scheme" ? &c.scheme : nullptr;
      if (field == nullptr) continue;
      auto text = config::AsText(f.value, where + "." + f.key);
      if (!text) return std::move(text).error();
      *field = std::move(*text);
    }
    out[p.key] = std::move(c);
  }
  return out;
}

}  // namespace

std::string SerializeCredentials(const Entries& entries) {
  config::YamlNode creds = config::YamlNode::Mapping();
  for (const auto& [name, c] : entries) {
    config::YamlNode& entry = creds.Add(name, config::YamlNode::Mapping());
    entry.Add("token", config::YamlNode::Str(c.token));
    entry.Add("scheme", config::YamlNode::Str(c.scheme));
  }
  config::YamlNode root = config::YamlNode::Mapping();
  root.Add("credentials", std::move(creds));
  return config::EmitYaml(root);
}

FileStore::FileStore(std::string dir, std::optional<config::Env> env)
    : dir_(std::move(dir)), env_(std::move(env)) {}

std::string FileStore::Path() const {
  std::string dir = dir_;
  if (dir.empty()) dir = env_ ? config::Dir(*env_) : config::Dir();
  return config::Join({dir, kFileName});
}

Result<FileStore::Entries> FileStore::load() const {
  const std::string path = Path();
  auto content = config::ReadFileIfExists(path);
  if (!content) return std::move(content).error();
  if (!content->has_value()) return Entries{};
  auto root = config::ParseYaml(**content);
  if (!root) return errs::Wrapf(fmt::format("parse {}", path), std::move(root).error());
  auto entries = decode(*root);
  if (!entries) return errs::Wrapf(fmt::format("parse {}", path), std::move(entries).error());
  return entries;
}

Result<void> FileStore::save(const Entries& entries) const {
  const std::string path = Path();
  if (auto r = config::MkdirAll(config::Parent(path), kDirMode); !r) return r;
  return config::WriteFileAtomic(path, SerializeCredentials(entries), kFileMode);
}

Result<Credential> FileStore::Get(std::string_view profile) {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  auto it = entries->find(profile);
  if (it == entries->end() || it->second.token.empty()) return Credential{};
  return Credential{it->second.token, orBearer(it->second.scheme)};
}

Result<void> FileStore::Set(std::string_view profile, const Credential& cred) {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  (*entries)[std::string(profile)] = Credential{cred.token, orBearer(cred.scheme)};
  return save(*entries);
}

Result<void> FileStore::Delete(std::string_view profile) {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  if (auto it = entries->find(profile); it != entries->end()) entries->erase(it);
  // Written even when nothing was removed, so the file exists afterwards.
  return save(*entries);
}

}  // namespace drova::auth
