#include "command/profile.h"

#include <fmt/format.h>

#include "command/output.h"
#include "command/root.h"
#include "config/config.h"
#include "render/renderer.h"
#include "util/format.h"

namespace drova::command {
namespace {

constexpr std::string_view kNoProfilesHint =
    "No profiles configured. Create one:\n"
    "  drova profile set default --server https://drova.example.com --space acme\n";

Result<void> runList(Runtime& rt, const cli::Command& cmd) {
  auto file = config::LoadFile();
  if (!file) return std::move(file).error();
  // The active profile is the file's own choice, whatever a flag, a variable
  // or a project file would select for other commands.
  std::vector<json::Object> rows;
  for (const auto& [name, p] : file->profiles) {  // a std::map: sorted by name, byte order
    rows.push_back(json::Object{{"profile", name},
                                {"server", p.server},
                                {"space", p.space.empty() ? "-" : p.space},
                                {"active", name == file->current_profile}});
  }
  if (rows.empty()) writeErr(rt, kNoProfilesHint);
  return renderRows(rt, cmd, std::move(rows), {"profile", "server", "space", "active"});
}

// The options of `profile set`; an empty text leaves the stored field alone.
struct SetOptions {
  std::string server;
  std::string space;
  std::string output;
  bool activate = false;
};

Result<void> runSet(Runtime& rt, const std::string& name, const SetOptions& o) {
  auto changed = config::ChangeFile([&](config::File& file) -> Result<void> {
    // Checked before anything is written, so a typo never reaches the file.
    if (!o.output.empty() && render::Get(o.output) == nullptr) {
      return Error{Kind::Usage, fmt::format("unknown output format {}", util::Quote(o.output))};
    }
    config::Profile p = file.profiles[name];  // an existing entry, or an empty one
    if (!o.server.empty()) p.server = config::TrimSlashes(o.server);
    if (!o.space.empty()) p.space = o.space;
    if (!o.output.empty()) p.output = o.output;
    file.profiles[name] = std::move(p);
    if (o.activate || file.current_profile.empty()) file.current_profile = name;
    return {};
  });
  if (!changed) return changed;
  writeErr(rt, fmt::format("Saved profile {} to {}\n", util::Quote(name), config::FilePath()));
  return {};
}

Result<void> runUse(Runtime& rt, const std::string& name) {
  auto changed = config::ChangeFile([&](config::File& file) -> Result<void> {
    if (file.profiles.find(name) == file.profiles.end()) {
      return Error{Kind::Usage,
                   fmt::format("no profile {}; run `drova profile list`", util::Quote(name))};
    }
    file.current_profile = name;
    return {};
  });
  if (!changed) return changed;
  writeErr(rt, fmt::format("Current profile is now {}\n", util::Quote(name)));
  return {};
}

std::unique_ptr<cli::Command> newListCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("list", "List configured profiles");
  cmd->args = noArgs;
  Runtime* rtp = &rt;
  cmd->run = [rtp](cli::Command& self, const std::vector<std::string>&) {
    return runList(*rtp, self);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newSetCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("set <name>", "Create or update a profile");
  cmd->args = cli::ExactArgs(1);
  auto o = std::make_shared<SetOptions>();
  // Its own --server, --space and --output hide the global options of the
  // same names: they describe the stored profile, not this invocation.
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->server, "server", 0, "", "Server base URL");
  f.String(&o->space, "space", 0, "", "Workspace / organisation");
  f.String(&o->output, "output", 0, "", "Default output format");
  f.Bool(&o->activate, "activate", 0, false, "Make this the current profile");
  Runtime* rtp = &rt;
  cmd->run = [rtp, o](cli::Command&, const std::vector<std::string>& args) {
    return runSet(*rtp, args[0], *o);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newUseCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("use <name>", "Set the current profile");
  cmd->args = cli::ExactArgs(1);
  Runtime* rtp = &rt;
  cmd->run = [rtp](cli::Command&, const std::vector<std::string>& args) {
    return runUse(*rtp, args[0]);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newProfileCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("profile", "Manage profiles");
  cmd->args = noArgs;
  cmd->run = printHelp;
  cmd->AddCommand(newListCmd(rt));
  cmd->AddCommand(newSetCmd(rt));
  cmd->AddCommand(newUseCmd(rt));
  return cmd;
}

}  // namespace drova::command
