#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "command/invocation.h"
#include "errs/result.h"
#include "manifest/manifest.h"

namespace drova::command {

// Whether run frees the command tree before it returns, or leaves that to the
// end of the process (which main does, for a faster exit).
enum class Teardown { Free, LeaveToExit };

// run executes one invocation with the process arguments (without the program
// name) against `man`, the embedded manifest or its failure, and gives the
// process exit code. Failures are reported on `err` in one or two lines.
int run(const std::vector<std::string>& args, const drova::Result<manifest::Manifest>& man,
        Streams streams = {}, Teardown teardown = Teardown::Free);

// report writes "drova: <text>" and, when there is one, "  hint: <hint>".
// With Causes it then writes each cause beneath the error, outermost first,
// as "  cause: <text>", with every token it knows of, and every word that
// looks like one of the platform's tokens, masked.
enum class Detail { Brief, Causes };
void report(std::FILE* err, const Error& e, Detail detail = Detail::Brief,
            const std::vector<std::string>& secrets = {});

}  // namespace drova::command
