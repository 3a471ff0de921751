#pragma once

#include <memory>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova mcp` with its one child `serve`, which offers the manifest's
// capabilities as tools to an agent over standard input and output.
std::unique_ptr<cli::Command> newMCPCmd(Runtime& rt);

}  // namespace drova::command
