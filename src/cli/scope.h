#pragma once

// Internal to the framework: the flags a command accepts and the parser over
// them. Not for use outside src/cli.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

namespace drova::cli {

class Command;

// FlagScope is what one command accepts. `local` holds its own flags, then its
// own persistent ones; `inherited` the persistent flags of its ancestors,
// nearest first, leaving out every name that is already in scope (a command's
// own --server hides the root's).
struct FlagScope {
  std::vector<Flag*> local;
  std::vector<Flag*> inherited;

  Flag* Lookup(std::string_view name) const;
  // The first flag with that one-letter form, local ones first.
  Flag* Shorthand(char c) const;
};

FlagScope ScopeOf(const Command& cmd);

struct ParseOutcome {
  std::vector<std::string> positional;
  std::optional<std::string> error;  // the parser's message, e.g. "unknown flag: --x"
};

// Parses `args` against `scope`, storing flag values as they come: pflag's
// syntax, with interspersed positional arguments, "--" ending the flags and a
// lone "-" kept as a positional argument. Stops at the first error.
ParseOutcome ParseFlags(const FlagScope& scope, const std::vector<std::string>& args);

// The index of the first argument that may name a subcommand: not a flag, not
// the value of a flag, not empty and not "-"; none after "--". A flag that is
// not in scope is assumed to take a value unless written with "=".
std::optional<size_t> FirstCommandWord(const FlagScope& scope,
                                       const std::vector<std::string>& args);

// The flag whose value would be the argument after `arg` ("--output", "-vo"),
// or nullptr when `arg` takes no further argument or is not a known flag.
Flag* PendingValueFlag(const FlagScope& scope, std::string_view arg);

// The flag lines of a help page, as pflag prints them: sorted by name, hidden
// flags left out, usage texts aligned, one line per flag, each ending in "\n".
std::string FlagUsages(std::vector<Flag*> flags);

// The usage text with the first back-quoted phrase unquoted, and that phrase
// (or the type word when there is none) as the value placeholder.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f);

}  // namespace drova::cli
