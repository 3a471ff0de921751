/*
 * Merges flags, environment, project file, profile and defaults into one Config, noting where most
 * values came from. Resolve reads the config file and then the project file, because either may
 * name the profile, and the profile must be known before the settings can be layered. A broken
 * file or an invalid timeout ends the call with an error and no Config.
 */
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "config/config.h"
#include "util/format.h"

namespace drova::config {
namespace {

using EnvMap = std::map<std::string, std::string>;

// A missing key gives the same empty text as a key with no value, so callers treat both as absent.
std::string lookup(const EnvMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The sources below the flag, as one call needs them.
struct Layers {
  // These are references to the caller's objects, so a Layers must not outlive the Resolve call
  // that builds it.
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
  // Testing for an empty profile value first means that Source::Profile is reported just when the
  // profile really supplied the text.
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
    // This fails even when flags would have settled every setting.
    if (!parsed) return std::move(parsed).error();
    project = std::move(*parsed);
  }

  const std::string file_path = FilePath(env);
  struct stat st {};
  if (::stat(file_path.c_str(), &st) == 0) cfg.consulted.push_back(file_path);

  cfg.project_file = project_path;
  // The first name that is not empty wins. The last entry is never empty, so a profile is always
  // chosen.
  const std::pair<std::string, Source> profile_layers[] = {
      {flags.profile, Source::Flag},
      {env.get("DROVA_PROFILE"), Source::Env},
      {lookup(project, "DROVA_PROFILE"), Source::Project},
      {file->current_profile, Source::Profile},
      {"default", Source::Default},
  };
  for (const auto& [name, source] : profile_layers) {
    if (name.empty()) continue;
    cfg.profile = name;
    cfg.profile_source = source;
    break;
  }
  Profile profile;
  // An unknown name leaves the profile empty, and its settings fall through to the defaults.
  if (auto it = file->profiles.find(cfg.profile); it != file->profiles.end()) profile = it->second;
  for (const auto& entry : file->profiles) cfg.profile_names.push_back(entry.first);
  cfg.profile_server = TrimSlashes(profile.server.empty() ? std::string(kDefaultServer) : profile.server);

  const std::string origin = file_path + "#" + cfg.profile;
  const Layers l{env, project, project_path, origin};
  cfg.server = layer(l, flags.server, "DROVA_SERVER", profile.server, kDefaultServer);
  cfg.server.value = TrimSlashes(std::move(cfg.server.value));
  cfg.space = layer(l, flags.space, "DROVA_SPACE", profile.space, "");
  cfg.output = layer(l, flags.output, "DROVA_OUTPUT", profile.output, "");
  // No profile value is passed, so a token never has Source::Profile.
  cfg.token = layer(l, flags.token, "DROVA_TOKEN", "", "");

  const std::string timeout = firstOf(
      {flags.timeout, env.get("DROVA_TIMEOUT"), lookup(project, "DROVA_TIMEOUT"), profile.timeout});
  // With no text in any layer, cfg.timeout keeps its initial value. "0" is not empty, so it is
  // parsed and replaces that value.
  if (!timeout.empty()) {
    auto d = util::ParseDuration(timeout);
    if (!d) {
      return errs::Wrapf(fmt::format("invalid timeout {}", util::Quote(timeout)),
                         std::move(d).error());
    }
    cfg.timeout = *d;
  }

  // Any layer can switch this on; none can switch it off again.
  cfg.insecure_source = flags.insecure                           ? Source::Flag
                        : isTruthy(env.get("DROVA_INSECURE"))    ? Source::Env
                        : isTruthy(lookup(project, "DROVA_INSECURE")) ? Source::Project
                                                                 : Source::None;
  cfg.insecure = cfg.insecure_source != Source::None;
  return cfg;
}

bool Config::ProfileKnown() const {
  // The binary search needs profile_names in ascending order, which Resolve takes over from
  // file->profiles.
  return std::binary_search(profile_names.begin(), profile_names.end(), profile);
}

std::string TrimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<Config> Resolve(const Flags& flags) { return Resolve(flags, ProcessEnv()); }

}  // namespace drova::config
