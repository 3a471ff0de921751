#pragma once

#include <memory>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova raw [capability-id]`: one request for a capability by id, or for any
// action with --action, its body written by hand with --params. No parameter
// checks, no confirmation, no job polling; the answer is rendered with the
// capability's result shape, or as an object for a bare action.
std::unique_ptr<cli::Command> newRawCmd(Runtime& rt);

}  // namespace drova::command
