#pragma once

#include <memory>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova profile` with `list`, `set <name>` and `use <name>`: the named
// profiles of config.yaml. These commands read and write the file directly and
// never resolve the runtime, so a broken credentials file or project env file
// does not stop them.
std::unique_ptr<cli::Command> newProfileCmd(Runtime& rt);

}  // namespace drova::command
