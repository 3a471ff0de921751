#pragma once

#include <memory>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova space` with `show` and `set <workspace>`: the workspace an invocation
// would select, and selecting one on the server session.
std::unique_ptr<cli::Command> newSpaceCmd(Runtime& rt);

}  // namespace drova::command
