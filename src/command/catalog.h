#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "command/runtime.h"
#include "json/value.h"
#include "manifest/manifest.h"

// The catalogue commands: `modules` and `capabilities` describe the manifest
// compiled into this program. Neither resolves configuration or credentials,
// except `capabilities --check`, which talks to the server (check.h).
namespace drova::command {

// `drova modules`.
std::unique_ptr<cli::Command> newModulesCmd(Runtime& rt);
// `drova capabilities`, with --raw, --check and the three filters.
std::unique_ptr<cli::Command> newCapabilitiesCmd(Runtime& rt);

// The rows of `modules`: one per declared module with capabilities (every
// declared module with `all`), keys module, capabilities, state and summary,
// sorted by module name. Capabilities of undeclared modules are never shown.
std::vector<json::Object> moduleRows(const manifest::Manifest& m, bool all);

// Filters of `capabilities`; an empty text lets everything through. The
// comparisons are exact and case-sensitive.
struct capabilityFilter {
  std::string risk;
  std::string module;
  std::string stability;
};

// The rows of `capabilities` in manifest order, with the nine keys id,
// command, risk, stability, scope, action, tenancy, audit and summary.
std::vector<json::Object> capabilityRows(const manifest::Manifest& m, const capabilityFilter& f);

}  // namespace drova::command
