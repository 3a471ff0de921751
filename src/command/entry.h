#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "errs/result.h"
#include "manifest/manifest.h"

namespace drova::command {

// run executes one invocation with the process arguments (without the program
// name) against `man`, the embedded manifest or its failure, and gives the
// process exit code. Failures are reported on `err` in one or two lines.
int run(const std::vector<std::string>& args, const drova::Result<manifest::Manifest>& man,
        std::FILE* out = stdout, std::FILE* err = stderr);

// report writes "drova: <text>" and, when there is one, "  hint: <hint>".
void report(std::FILE* err, const Error& e);

}  // namespace drova::command
