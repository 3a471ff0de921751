#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/env.h"
#include "errs/result.h"
#include "util/duration.h"

// Configuration in five layers, highest first: command-line flag, environment
// variable (DROVA_*), project env file (.drova.env in the working directory or
// an ancestor below home), the selected profile of config.yaml, built-in
// default. Every resolved value remembers the layer it came from, so `env`
// can show where it was set. Nothing is cached: each call reads afresh.
namespace drova::config {

// The server used when no layer names one: loopback, plain HTTP, port 4400.
inline constexpr std::string_view kDefaultServer = "http://127.0.0.1:4400";

// The request timeout when no layer names one.
inline constexpr util::Duration kDefaultTimeout = std::chrono::seconds(30);

inline constexpr std::string_view kConfigFileName = "config.yaml";
inline constexpr std::string_view kProjectEnvName = ".drova.env";

// Source is the layer that supplied a value. None and Credentials are used
// only for credentials: no credential at all, or one from the credentials file.
enum class Source { None, Flag, Env, Project, Profile, Default, Credentials };

// "flag", "env", "project", "profile", "default", "credentials", or "" for None.
std::string_view SourceName(Source s);

// Value is one resolved setting.
struct Value {
  std::string value;  // empty when no layer gave one and the default is empty
  Source source = Source::Default;
  // Empty for flag and default; the variable's name for env; the env file's
  // path for project; config.yaml's path, "#" and the profile for profile.
  std::string origin;

  // The value, or "-" when it is empty.
  std::string Display() const { return value.empty() ? "-" : value; }
};

// Config is the outcome of resolution.
struct Config {
  std::string profile;  // never empty
  Value server;         // without trailing "/"
  Value token;
  Value space;
  Value output;
  util::Duration timeout = kDefaultTimeout;  // zero: no timeout
  bool insecure = false;
  std::string config_dir;
  // The files read: the project env file if found, then config.yaml if it exists.
  std::vector<std::string> consulted;

  // What the checks before a request need to know of the layers.
  // Where the profile name came from: Flag, Env or Project when it was named
  // explicitly, Profile for the file's current profile, Default for "default".
  Source profile_source = Source::Default;
  // The profiles config.yaml holds, in name order.
  std::vector<std::string> profile_names;
  // The server the selected profile gives, or the built-in default: what the
  // server would be without the flag, environment and project layers.
  std::string profile_server;
  // The layer that switched insecure on (the highest one), None when off.
  Source insecure_source = Source::None;
  // The project env file's path, when one was found.
  std::string project_file;

  // Whether config.yaml holds the selected profile.
  bool ProfileKnown() const;
};

// TrimSlashes removes every trailing "/" of a server URL.
std::string TrimSlashes(std::string url);

// Profile is one entry of `profiles` in config.yaml. Texts as typed; timeout
// is a duration text such as "30s".
struct Profile {
  std::string server;
  std::string space;
  std::string output;
  std::string timeout;

  bool operator==(const Profile&) const = default;
};

// File is the content of config.yaml.
struct File {
  std::string current_profile;
  std::map<std::string, Profile> profiles;

  bool operator==(const File&) const = default;
};

// Flags are the global options that take part in resolution; an empty text
// means the option was not given.
struct Flags {
  std::string profile;
  std::string server;
  std::string token;
  std::string space;
  std::string output;
  std::string timeout;
  bool insecure = false;
};

// Dir gives the configuration directory: $DROVA_CONFIG_DIR as it is, else
// $XDG_CONFIG_HOME/drova, else ~/.config/drova, else ".drova" when there is no
// home directory.
std::string Dir(const Env& env);
std::string Dir();

// FilePath gives Dir() joined with "config.yaml".
std::string FilePath(const Env& env);
std::string FilePath();

// LoadFile reads config.yaml. A missing file gives an empty File and no
// error; other read errors come back unchanged; malformed YAML gives
// "parse PATH: MESSAGE". Unknown keys are ignored.
Result<File> LoadFile(const Env& env);
Result<File> LoadFile();

// SaveFile writes config.yaml, creating the directory (0700) if needed. The
// file is replaced atomically: a failed write leaves the old one intact. A new
// file gets permission 0600, an existing one keeps its own.
Result<void> SaveFile(const File& file, const Env& env);
Result<void> SaveFile(const File& file);

// ChangeFile is one read-modify-write of config.yaml under its lock, so that
// no concurrent change is lost: it loads the file (empty when missing), lets
// `change` edit it and saves it. A file that cannot be read or parsed, or a
// failed `change`, leaves the file as it was.
Result<void> ChangeFile(const std::function<Result<void>(File&)>& change, const Env& env);
Result<void> ChangeFile(const std::function<Result<void>(File&)>& change);

// SerializeFile gives the exact bytes SaveFile writes.
std::string SerializeFile(const File& file);

// ParseFile reads the text of config.yaml as LoadFile does; `path` only
// names it in messages ("parse PATH: MESSAGE").
Result<File> ParseFile(const std::string& path, const std::string& content);

// FindProjectEnv gives the path of the nearest .drova.env from `start` (the
// working directory when empty) upwards. The home directory itself is never
// searched and ends the search; outside home it goes up to the root.
std::optional<std::string> FindProjectEnv(std::string_view start, const Env& env);

// ParseEnvFile reads KEY=VALUE lines: blank lines and "#" lines skipped, an
// optional "export " prefix, the value after the first "=", one pair of
// matching quotes removed, the last of repeated keys kept. A line without "="
// gives "PATH:LINE: expected KEY=VALUE"; a line of 65,536 bytes or more gives
// "PATH:LINE: line too long".
Result<std::map<std::string, std::string>> ParseEnvFile(const std::string& path);
// ParseEnvText reads `text` the same way; `path` only names it in messages.
Result<std::map<std::string, std::string>> ParseEnvText(std::string_view text, std::string_view path);

// Resolve applies the five layers to every setting. It fails when config.yaml
// or a found project env file cannot be read or parsed, or the timeout is not
// a duration ("invalid timeout \"10\": ...").
Result<Config> Resolve(const Flags& flags, const Env& env);
Result<Config> Resolve(const Flags& flags);

// isTruthy: "1", "on", "yes" or "true", ignoring case and surrounding blanks.
bool isTruthy(std::string_view s);

}  // namespace drova::config
