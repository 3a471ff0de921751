#pragma once

// What the sandbox answers to GET /api/capabilities: the embedded manifest as
// it is, nothing, or a manifest that differs from it in one chosen way, so
// each outcome of a client's manifest check can be produced.

#include "errs/result.h"
#include "options.h"
#include "reply.h"

namespace drova::sandbox {

// Publication builds the answer once, at start. It fails when the options name
// a capability the embedded manifest does not have.
Result<Reply> Publication(const Options& opts);

}  // namespace drova::sandbox
