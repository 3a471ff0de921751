#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/command.h"
#include "errs/result.h"
#include "json/value.h"
#include "manifest/manifest.h"
#include "util/duration.h"

namespace drova::command {

// The flag storage of one capability command, by parameter name.
struct ParamFlags {
  std::map<std::string, std::string> text;  // every parameter that is not boolean
  std::map<std::string, bool> flags;        // boolean parameters
  std::map<std::string, std::string> files; // -file companions of string parameters
};

// collectArgs turns the flags the user gave into request arguments: booleans
// only when given, -file companions read byte for byte, defaults for flags not
// given, each value converted to its parameter's type. The first failing
// parameter ends the collection.
Result<json::Object> collectArgs(const cli::Command& cmd, const ParamFlags& f,
                                 const manifest::Capability& cap);

// coerce converts a flag's text to the parameter's type.
Result<json::Value> coerce(const std::string& text, const manifest::Param& p);

// stdinParam names the one parameter whose flag was given as "-", "" when
// none was.
Result<std::string> stdinParam(const cli::Command& cmd, const ParamFlags& f,
                               const manifest::Capability& cap);

// parseMaxWait reads the --max-wait text of a job command: 0, which leaves
// the limit to the capability, when the flag was not given; a usage error
// "invalid --max-wait \"TEXT\"" when it is not a duration.
Result<util::Duration> parseMaxWait(const std::string& text);

// readLines reads distinct values, one a line, in order of first appearance:
// blanks trimmed, empty and "#" lines skipped, JSON-quoted lines decoded.
Result<std::vector<std::string>> readLines(std::FILE* in);

}  // namespace drova::command
