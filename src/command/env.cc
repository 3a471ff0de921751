#include "command/env.h"

#include <fmt/format.h>

#include "auth/credential.h"
#include "command/output.h"
#include "command/root.h"
#include "config/config.h"
#include "util/duration.h"
#include "util/format.h"
#include "util/text.h"

namespace drova::command {
namespace {

constexpr std::string_view kEnvPrefix = "DROVA_";

// The variables configuration resolution reads, sorted; the list is printed
// whether or not any of them is set.
constexpr std::string_view kEnvVars =
    "DROVA_CONFIG_DIR, DROVA_INSECURE, DROVA_OUTPUT, DROVA_PROFILE, DROVA_SERVER, DROVA_SPACE, "
    "DROVA_TIMEOUT, DROVA_TOKEN";

Result<void> writeAll(std::FILE* f, std::string_view text, std::string_view what) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    return errs::Plain(fmt::format("write {}: short write", what));
  }
  std::fflush(f);
  return {};
}

json::Object row(std::string_view setting, std::string value, std::string_view source,
                 std::string origin) {
  return json::Object{{"setting", std::string(setting)},
                      {"value", std::move(value)},
                      {"source", std::string(source)},
                      {"origin", std::move(origin)}};
}

json::Object valueRow(std::string_view setting, const config::Value& v) {
  return row(setting, v.Display(), config::SourceName(v.source), v.origin);
}

std::string shellLines(const config::Config& cfg) {
  std::string out = fmt::format("export {}PROFILE={}\n", kEnvPrefix, shellQuote(cfg.profile));
  out += fmt::format("export {}SERVER={}\n", kEnvPrefix, shellQuote(cfg.server.value));
  if (!cfg.space.value.empty()) {
    out += fmt::format("export {}SPACE={}\n", kEnvPrefix, shellQuote(cfg.space.value));
  }
  out += "# credential not exported; use `drova auth login`\n";
  return out;
}

std::string trailer(const config::Config& cfg) {
  std::string files = util::Join(cfg.consulted, ", ");
  if (files.empty()) files = "none (all defaults)";
  return fmt::format("\nconfig dir: {}\nfiles consulted: {}\nenv vars read: {}\n", cfg.config_dir,
                     files, kEnvVars);
}

Result<void> runEnv(Runtime& rt, const cli::Command& cmd, bool shell) {
  if (auto r = rt.resolve(); !r) return r;
  const config::Config& cfg = rt.config();
  if (shell) return writeAll(rt.out(), shellLines(cfg), "/dev/stdout");

  std::vector<json::Object> rows;
  rows.push_back(row("profile", cfg.profile, "resolved", ""));
  rows.push_back(valueRow("server", cfg.server));
  rows.push_back(valueRow("space", cfg.space));
  rows.push_back(valueRow("output", cfg.output));
  rows.push_back(row("timeout", util::FormatDuration(cfg.timeout), "resolved", ""));
  const auth::Resolved& cred = rt.credential();
  rows.push_back(row("token", auth::Redact(cred.token), config::SourceName(cred.source),
                     cred.origin));
  // The runtime is resolved, so the row rendering takes the strict format
  // selection: a configured output format that does not exist is an error.
  if (auto r = renderRows(rt, cmd, std::move(rows), {"setting", "value", "source", "origin"}); !r) {
    return r;
  }
  return writeAll(rt.err(), trailer(cfg), "/dev/stderr");
}

}  // namespace

std::string shellQuote(std::string_view s) {
  // %q never writes "$" or "`" as part of an escape, so each one in its
  // output stands for itself and can simply be escaped once more.
  std::string quoted = util::Quote(s);
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '\\' && i + 1 < quoted.size()) {
      const char next = quoted[i + 1];
      // Inside double quotes a shell knows only the escapes of '"', '\\',
      // '$' and '`'; "\t" or "\u2028" would come back as backslash text.
      // Such a value goes in single quotes, where every byte stands for itself.
      if (next != '"' && next != '\\') return util::SingleQuote(s);
      out += c;
      out += next;
      ++i;
      continue;
    }
    if (c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string envLong(std::string_view configPath) {
  return fmt::format(
      "Show the resolved configuration.\n"
      "\n"
      "Precedence, highest first:\n"
      "  1. command-line flag\n"
      "  2. environment           (DROVA_*)\n"
      "  3. project env file      (.drova.env, nearest ancestor of $PWD)\n"
      "  4. user config profile   ({})\n"
      "  5. built-in default\n"
      "\n"
      "The project env file is found by walking up from the current directory,\n"
      "stopping at $HOME. Change directory into a project and its server and\n"
      "workspace apply automatically — no shell hook, no eval.",
      configPath);
}

std::unique_ptr<cli::Command> newEnvCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>(
      "env", "Show resolved configuration and where each value came from",
      envLong(config::FilePath()));
  cmd->args = noArgs;
  auto shell = std::make_shared<bool>(false);
  cmd->Flags().Bool(shell.get(), "shell", 0, false, "Emit export statements for eval");
  Runtime* rtp = &rt;
  cmd->run = [rtp, shell](cli::Command& self, const std::vector<std::string>&) {
    return runEnv(*rtp, self, *shell);
  };
  return cmd;
}

}  // namespace drova::command
