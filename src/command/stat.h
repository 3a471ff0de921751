#pragma once

#include <memory>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova stat` and its seven verbs over a record stream on standard input.
// None of them resolves configuration or touches the network.
std::unique_ptr<cli::Command> newStatCmd(Runtime& rt);

}  // namespace drova::command
