/*
 * Keeps one credential per profile in a YAML file that must be private to its user. Reads go
 * through load, which checks ownership and modes, then reads and parses; Set and Delete go through
 * change, which makes the same check and edits the parsed entries inside util::UpdateFile. Both
 * share ParseCredentials, so a malformed file fails a write as well as a read. Nothing is cached:
 * each call works out the path and reads the file anew.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include "auth/store.h"
#include "config/config.h"
#include "config/yaml.h"
#include "util/file.h"
#include "util/path.h"

namespace drova::auth {
namespace {

constexpr std::string_view kFileName = "credentials.yaml";
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

using Entries = std::map<std::string, Credential, std::less<>>;

// Used on writing and on reading, so a hand-written entry without a scheme also comes back as
// bearer.
std::string orBearer(std::string scheme) {
  return scheme.empty() ? std::string(kSchemeBearer) : scheme;
}

// Strict about shape but not about names: a node of the wrong type is an error that gives its
// dotted path, such as credentials.p.token, while unknown keys are skipped. A missing credentials
// key means no entries.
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

Error unsafe(std::string msg, std::string hint) {
  return Error{Kind::Runtime, std::move(msg), {}, std::move(hint)};
}

// checkFolder refuses a folder that another user owns or may change: they
// could put their own file, or a link to one, in the file's place.
Result<void> checkFolder(const std::string& path, const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};  // created by us when needed
  // Root may own the folder too, since root could replace the file anyway.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return unsafe(fmt::format("credentials file {} is in a folder of another user ({})", path, dir),
                  "keep credentials in a folder of your own (see DROVA_CONFIG_DIR)");
  }
  // 022 is write permission for group and others, so 0775 is refused. A sticky folder such as /tmp
  // (1777) passes, because there users cannot rename or remove each other's files.
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return unsafe(fmt::format("credentials file {} is in a folder other users can change ({})", path, dir),
                  fmt::format("run `chmod go-w {}`", dir));
  }
  return {};
}

// checkPrivate refuses to read or write a credentials file that another user
// can read or replace: the file itself (a link is followed) must be the
// user's own and closed to everyone else, and so must the folders of the
// link and of the file.
Result<void> checkPrivate(const std::string& path) {
  if (auto r = checkFolder(path, util::Parent(path)); !r) return r;
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return {};  // no file yet
  // If the path is a link, the file lives in another folder, and whoever can change that one can
  // swap the file just as well.
  if (auto r = checkFolder(path, util::Parent(real)); !r) return r;
  struct stat st {};
  if (::stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return {};  // the reader reports it
  // Stricter than for folders: a file owned by root is refused unless the process runs as root.
  if (st.st_uid != ::geteuid()) {
    return unsafe(fmt::format("credentials file {} belongs to another user", path),
                  "remove it and store the credential again with `drova auth login`");
  }
  // 077 covers all group and other bits, so 0640 and 0602 fail while 0600 and 0400 pass.
  if ((st.st_mode & 077) != 0) {
    return unsafe(fmt::format("credentials file {} can be read or changed by other users", path),
                  fmt::format("run `chmod 600 {}`", path));
  }
  return {};
}

// change is one read-modify-write of the file under its lock.
Result<void> change(const std::string& path, const std::function<void(Entries&)>& edit) {
  // Checked before UpdateFile, so a refused file is not rewritten. Only decoded entries are
  // written back, so comments and unknown keys do not survive an edit.
  if (auto r = checkPrivate(path); !r) return r;
  return util::UpdateFile(path, kDirMode, kFileMode,
                            [&](const std::optional<std::string>& content) -> Result<std::string> {
                              Entries entries;
                              if (content) {
                                auto parsed = ParseCredentials(path, *content);
                                // Returning the error here means edit never runs and UpdateFile
                                // gets no new content.
                                if (!parsed) return std::move(parsed).error();
                                entries = std::move(*parsed);
                              }
                              edit(entries);
                              return SerializeCredentials(entries);
                            });
}

}  // namespace

Result<Entries> ParseCredentials(const std::string& path, const std::string& content) {
  auto root = config::ParseYaml(content);
  if (!root) return errs::Wrapf(fmt::format("parse {}", path), std::move(root).error());
  auto entries = decode(*root);
  if (!entries) return errs::Wrapf(fmt::format("parse {}", path), std::move(entries).error());
  return entries;
}

// Entries come out in the map's name order, so equal maps give equal text. An empty map still
// writes the key, as credentials: {}.
std::string SerializeCredentials(const Entries& entries) {
  config::YamlNode creds = config::YamlNode::Mapping();
  for (const auto& [name, c] : entries) {
    // Add returns a reference into creds, so both fields are filled in place.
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
  return util::JoinPath({dir, kFileName});
}

Result<FileStore::Entries> FileStore::load() const {
  const std::string path = Path();
  if (auto r = checkPrivate(path); !r) return std::move(r).error();
  auto content = util::ReadFileIfExists(path);
  if (!content) return std::move(content).error();
  // A missing file is not an error; it reads as no entries.
  if (!content->has_value()) return Entries{};
  return ParseCredentials(path, **content);
}

Result<Credential> FileStore::Get(std::string_view profile) {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  auto it = entries->find(profile);
  // An entry without a token counts as absent even if it has a scheme, so callers must test for an
  // empty token and not just for an error.
  if (it == entries->end() || it->second.token.empty()) return Credential{};
  return Credential{it->second.token, orBearer(it->second.scheme)};
}

Result<void> FileStore::Set(std::string_view profile, const Credential& cred) {
  // The token later goes into an HTTP header value, where control characters do not belong, so it
  // is turned away before the file is touched.
  if (HasControlCharacter(cred.token)) return errs::Plain("the credential contains a control character");
  return change(Path(), [&](Entries& entries) {
    entries[std::string(profile)] = Credential{cred.token, orBearer(cred.scheme)};
  });
}

Result<void> FileStore::Delete(std::string_view profile) {
  // Written even when nothing was removed, so the file exists afterwards.
  return change(Path(), [&](Entries& entries) {
    // Looked up first because std::map::erase takes no string_view key before C++23, while find
    // does through std::less<>.
    if (auto it = entries.find(profile); it != entries.end()) entries.erase(it);
  });
}

Result<std::vector<std::string>> FileStore::Profiles() const {
  auto entries = load();
  if (!entries) return std::move(entries).error();
  std::vector<std::string> names;
  for (const auto& [name, cred] : *entries) {
    // The same rule as in Get: an entry without a token is no stored credential.
    if (!cred.token.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace drova::auth
