#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/command.h"
#include "command/runtime.h"
#include "errs/result.h"
#include "manifest/manifest.h"

namespace drova::command {

// The root command with its global options and every subcommand. The parser
// writes the global options into `options`, which must be the options `rt`'s
// invocation reads; `rt` and `options` must outlive every use of the tree.
std::unique_ptr<cli::Command> NewRoot(Runtime& rt, GlobalOptions& options);

// The root's long description: the module table, the capability count and the
// exit codes.
std::string rootLong(const manifest::Manifest& m);

// The positional-argument check of every command that takes none.
Result<void> noArgs(const cli::Command& cmd, const std::vector<std::string>& args);

// The action of a command that only shows its help when run.
Result<void> printHelp(cli::Command& self, const std::vector<std::string>& args);

// Writes `text` as it is to the runtime's error stream.
void writeErr(const Runtime& rt, std::string_view text);

// The format names listed in the --output help, sorted.
std::vector<std::string> formatNames();

}  // namespace drova::command
