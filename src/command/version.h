#pragma once

#include <memory>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova version`: the build identity and the manifest version.
std::unique_ptr<cli::Command> newVersionCmd(Runtime& rt);

}  // namespace drova::command
