#pragma once

#include <string>

#include "cli/command.h"
#include "command/runtime.h"
#include "json/value.h"
#include "manifest/manifest.h"

namespace drova::command {

// runPiped calls the capability once per distinct value read from standard
// input, with the value as parameter `param`, rendering each result as it
// arrives. Single failures are reported and counted; any failure fails the run.
Result<void> runPiped(Runtime& rt, cli::Command& cmd, const json::Object& args,
                      const std::string& param, bool wait, bool showProgress,
                      const std::string& maxWait, const manifest::Capability& cap);

}  // namespace drova::command
