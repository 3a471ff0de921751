#pragma once

#include <string>

#include "cli/command.h"
#include "command/runtime.h"
#include "errs/result.h"
#include "json/value.h"
#include "manifest/manifest.h"
#include "manifest/negotiate.h"
#include "transport/invoker.h"
#include "util/context.h"

// The server check behind `drova capabilities --check`: how the server's
// published manifest differs from the compiled-in one, and whether every
// action the compiled-in manifest binds exists on the server.
namespace drova::command {

// negotiate fetches the server's manifest and reconciles it with the
// compiled-in one. Nothing published, or a manifest that does not parse or
// validate (after a warning on the error stream), gives the empty
// reconciliation; a fetch that cannot reach the server is returned as it is.
// A runtime without its HTTP transport gives the empty reconciliation.
Result<manifest::Reconciliation> negotiate(Runtime& rt, const Context& ctx);

// checkAgainstServer runs the whole check: resolve, negotiate, the summary on
// the error stream, then (when the major versions agree) one probe per
// capability through the client's invoker and the table of states on the
// output. Fails with a version error (exit 3) on a major-version mismatch,
// before any probe, or when some actions are missing.
Result<void> checkAgainstServer(Runtime& rt, cli::Command& cmd);

// probeArgs gives one placeholder value per required parameter, keyed by its
// manifest name: "__probe__" for text (and unknown types), 1 for numbers,
// false, an empty object, an empty list.
json::Object probeArgs(const manifest::Capability& cap);

// probeState classifies a probe's outcome: "ok", "ok (validated)",
// "MISSING", "ok (auth-gated)" or "unknown: " and the error's message.
std::string probeState(const Result<transport::Response>& outcome);

}  // namespace drova::command
