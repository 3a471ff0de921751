/*
 * Locates, reads and writes config.yaml. Reading turns text into a YAML tree and the tree into a
 * File, and an error from either stage gets the path as prefix; writing builds a tree from a File
 * and emits it. A change runs both halves inside one update callback. Only keys the decoder knows
 * reach a File, so only those are written back. The overloads without an Env take a new snapshot
 * of the process environment at each call.
 */
#include <fmt/format.h>

#include "config/config.h"
#include "config/yaml.h"
#include "util/file.h"
#include "util/path.h"

namespace drova::config {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

Result<Profile> decodeProfile(const YamlNode& node, const std::string& name) {
  // This dotted path leads each decoding error to its place, as in "profiles.p.server: expected a
  // text, found a mapping".
  const std::string where = "profiles." + name;
  auto entries = AsMap(node, where);
  if (!entries) return std::move(entries).error();
  Profile p;
  for (const YamlEntry& e : **entries) {
    std::string* field = e.key == "server"    ? &p.server
                         : e.key == "space"   ? &p.space
                         : e.key == "output"  ? &p.output
                         : e.key == "timeout" ? &p.timeout
                                              : nullptr;
    // Unknown keys are skipped before their value is looked at, so they may hold a list or a
    // mapping without failing the load.
    if (field == nullptr) continue;
    auto text = AsText(e.value, where + "." + e.key);
    if (!text) return std::move(text).error();
    *field = std::move(*text);
  }
  return p;
}

Result<File> decodeFile(const YamlNode& root) {
  File f;
  auto entries = AsMap(root, "document");
  if (!entries) return std::move(entries).error();
  for (const YamlEntry& e : **entries) {
    if (e.key == "currentProfile") {
      auto text = AsText(e.value, e.key);
      if (!text) return std::move(text).error();
      f.current_profile = std::move(*text);
    } else if (e.key == "profiles") {
      auto profiles = AsMap(e.value, e.key);
      if (!profiles) return std::move(profiles).error();
      // Should the key occur twice, the later mapping replaces the earlier one whole instead of
      // merging with it.
      f.profiles.clear();
      for (const YamlEntry& p : **profiles) {
        auto profile = decodeProfile(p.value, p.key);
        if (!profile) return std::move(profile).error();
        f.profiles[p.key] = std::move(*profile);
      }
    }
  }
  return f;
}

}  // namespace

std::string_view SourceName(Source s) {
  // Without a default label, compilers can warn when a new Source lacks a case; the return after
  // the switch serves values outside the enum.
  switch (s) {
    case Source::None: return "";
    case Source::Flag: return "flag";
    case Source::Env: return "env";
    case Source::Project: return "project";
    case Source::Profile: return "profile";
    case Source::Default: return "default";
    case Source::Credentials: return "credentials";
  }
  return "";
}

// An empty variable counts as unset and falls through to the next choice. $DROVA_CONFIG_DIR comes
// back untouched, while the joined paths are cleaned: "/x/./y/" gives "/x/y/drova".
std::string Dir(const Env& env) {
  if (std::string dir = env.get("DROVA_CONFIG_DIR"); !dir.empty()) return dir;
  if (std::string xdg = env.get("XDG_CONFIG_HOME"); !xdg.empty()) return util::JoinPath({xdg, "drova"});
  if (!env.home.empty()) return util::JoinPath({env.home, ".config", "drova"});
  return ".drova";
}
std::string Dir() { return Dir(ProcessEnv()); }

std::string FilePath(const Env& env) { return util::JoinPath({Dir(env), kConfigFileName}); }
std::string FilePath() { return FilePath(ProcessEnv()); }

Result<File> ParseFile(const std::string& path, const std::string& content) {
  auto root = ParseYaml(content);
  if (!root) return errs::Wrapf(fmt::format("parse {}", path), std::move(root).error());
  auto file = decodeFile(*root);
  if (!file) return errs::Wrapf(fmt::format("parse {}", path), std::move(file).error());
  return file;
}

Result<File> LoadFile(const Env& env) {
  const std::string path = FilePath(env);
  auto content = util::ReadFileIfExists(path);
  if (!content) return std::move(content).error();
  // The outer Result carries read errors, the inner optional tells an absent file from an empty
  // one, which goes on to the parser.
  if (!content->has_value()) return File{};
  return ParseFile(path, **content);
}
Result<File> LoadFile() { return LoadFile(ProcessEnv()); }

// Fixed key order and the sorted map make equal Files give equal bytes. `server` is written even
// when empty; the other fields are left out then and decode to empty again, so a round trip loses
// nothing.
std::string SerializeFile(const File& file) {
  YamlNode root = YamlNode::Mapping();
  root.Add("currentProfile", YamlNode::Str(file.current_profile));
  YamlNode& profiles = root.Add("profiles", YamlNode::Mapping());
  for (const auto& [name, p] : file.profiles) {
    YamlNode& entry = profiles.Add(name, YamlNode::Mapping());
    entry.Add("server", YamlNode::Str(p.server));
    if (!p.space.empty()) entry.Add("space", YamlNode::Str(p.space));
    if (!p.output.empty()) entry.Add("output", YamlNode::Str(p.output));
    if (!p.timeout.empty()) entry.Add("timeout", YamlNode::Str(p.timeout));
  }
  return EmitYaml(root);
}

// Overwrites without looking at the present content, so a separate load, edit and save can lose a
// change made in between; use ChangeFile for that.
Result<void> SaveFile(const File& file, const Env& env) {
  const std::string dir = Dir(env);
  if (auto r = util::MkdirAll(dir, kDirMode); !r) return r;
  return util::WriteFileAtomic(util::JoinPath({dir, kConfigFileName}), SerializeFile(file), kFileMode);
}
Result<void> SaveFile(const File& file) { return SaveFile(file, ProcessEnv()); }

Result<void> ChangeFile(const std::function<Result<void>(File&)>& change, const Env& env) {
  const std::string path = FilePath(env);
  return util::UpdateFile(path, kDirMode, kFileMode,
                    [&](const std::optional<std::string>& content) -> Result<std::string> {
                      File file;
                      if (content) {
                        auto parsed = ParseFile(path, *content);
                        if (!parsed) return std::move(parsed).error();
                        file = std::move(*parsed);
                      }
                      // `change` edits a local File, so when it fails halfway its partial edits
                      // are dropped with that copy and no new text is produced.
                      if (auto r = change(file); !r) return std::move(r).error();
                      return SerializeFile(file);
                    });
}
Result<void> ChangeFile(const std::function<Result<void>(File&)>& change) {
  return ChangeFile(change, ProcessEnv());
}

}  // namespace drova::config
