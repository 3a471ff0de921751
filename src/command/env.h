#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova env`: the resolved configuration with the layer and origin of every
// value, or with --shell the export lines that reproduce its profile, server
// and workspace in a shell.
std::unique_ptr<cli::Command> newEnvCmd(Runtime& rt);

// envLong gives the long help of `env`, naming the config.yaml at `configPath`.
std::string envLong(std::string_view configPath);

// shellQuote gives `s` as a double-quoted literal (%q) that a POSIX shell reads
// back unchanged: on top of %q's escapes, "$" and "`" get a backslash, so
// neither a parameter expansion nor a command substitution can run when the
// line is eval'ed. A value holding a character that %q escapes otherwise (a
// tab, a line break, ESC, U+2028, a byte that is not UTF-8) is written in
// single quotes instead, which bash and dash alike read back byte for byte.
std::string shellQuote(std::string_view s);

}  // namespace drova::command
