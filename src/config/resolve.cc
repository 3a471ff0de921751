#include <sys/stat.h>

#include <fmt/format.h>

#include "config/config.h"
#include "util/format.h"

namespace drova::config {
namespace {

using EnvMap = std::map<std::string, std::string>;

std::string lookup(const EnvMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The sources below the flag, as one call needs them.
struct Layers {
  const Env& env;
  const EnvMap& project;
  const std::string& project_path;
  const std::string& profile_origin;
};

// layer applies the five layers to one setting; an empty text in any layer
// counts as absent.
Value layer(const Layers& l, const std::string& flag, const std::string& var,
            const std::string& profile_value, std::string_view fallback) {
  if (!flag.empty()) return {flag, Source::Flag, ""};
  if (std::string v = l.env.get(var); !v.empty()) return {std::move(v), Source::Env, var};
  if (std::string v = lookup(l.project, var); !v.empty()) {
    return {std::move(v), Source::Project, l.project_path};
  }
  if (profile_value.empty()) return {std::string(fallback), Source::Default, ""};
  return {profile_value, Source::Profile, l.profile_origin};
}

std::string firstOf(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts) {
    if (!t.empty()) return t;
  }
  return "";
}

}  // namespace

Result<Config> Resolve(const Flags& flags, const Env& env) {
  auto file = LoadFile(env);
  if (!file) return std::move(file).error();

  Config cfg;
  cfg.config_dir = Dir(env);

  EnvMap project;
  std::string project_path;
  if (auto found = FindProjectEnv("", env)) {
    project_path = *found;
    cfg.consulted.push_back(project_path);
    auto parsed = ParseEnvFile(project_path);
    if (!parsed) return std::move(parsed).error();
    project = std::move(*parsed);
  }

  const std::string file_path = FilePath(env);
  struct stat st {};
  if (::stat(file_path.c_str(), &st) == 0) cfg.consulted.push_back(file_path);

  cfg.profile = firstOf({flags.profile, env.get("DROVA_PROFILE"), lookup(project, "DROVA_PROFILE"),
                         file->current_profile, "default"});
  Profile profile;
  if (auto it = file->profiles.find(cfg.profile); it != file->profiles.end()) profile = it->second;

  const std::string origin = file_path + "#" + cfg.profile;
  const Layers l{env, project, project_path, origin};
  cfg.server = layer(l, flags.server, "DROVA_SERVER", profile.server, kDefaultServer);
  while (!cfg.server.value.empty() && cfg.server.value.back() == '/') cfg.server.value.pop_back();
  cfg.space = layer(l, flags.space, "DROVA_SPACE", profile.space, "");
  cfg.output = layer(l, flags.output, "DROVA_OUTPUT", profile.output, "");
  cfg.token = layer(l, flags.token, "DROVA_TOKEN", "", "");

  const std::string timeout = firstOf(
      {flags.timeout, env.get("DROVA_TIMEOUT"), lookup(project, "DROVA_TIMEOUT"), profile.timeout});
  if (!timeout.empty()) {
    auto d = util::ParseDuration(timeout);
    if (!d) {
      return errs::Wrapf(fmt::format("invalid timeout {}", util::Quote(timeout)),
                         std::move(d).error());
    }
    cfg.timeout = *d;
  }

  // Any layer can switch this on; none can switch it off again.
  cfg.insecure = flags.insecure || isTruthy(env.get("DROVA_INSECURE")) ||
                 isTruthy(lookup(project, "DROVA_INSECURE"));
  return cfg;
}

Result<Config> Resolve(const Flags& flags) { return Resolve(flags, ProcessEnv()); }

}  // namespace drova::config
