#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/invoker.h"
#include "util/duration.h"
#include "util/logger.h"

// The wrappers every server call passes through before it reaches REST:
// workspace selection, one audit record per call, and retries.
namespace drova::transport {

// A Wrapper takes the next Invoker and gives one that wraps it.
using Wrapper = std::function<InvokerPtr(InvokerPtr next)>;

// Chain applies the wrappers from the last to the first, so the first one is
// the outermost and sees a call first. No wrappers: `inv` unchanged.
InvokerPtr Chain(InvokerPtr inv, const std::vector<Wrapper>& wrappers);

// The action that selects the session's workspace.
inline constexpr std::string_view kSetWorkspaceAction = "sys.auth.setWorkspace";

// WithRetry tries a call up to `attempts` times while it fails in a way the
// server may not have acted on (see retryable), waiting backoff(base, i) after
// failed attempt i. A wait ends early when ctx ends; the call then fails with
// the error of the attempt just made. The last attempt's error is returned
// unchanged. When `repeatable` is given and says an action is not safe to
// repeat (it changes data), a failure is tried again only when the request
// never reached the server or the server refused it for the rate limit.
using RepeatableFn = std::function<bool(std::string_view action)>;
Wrapper WithRetry(int attempts, util::Duration base, RepeatableFn repeatable = {});

// WithAudit writes one debug record per call, however many attempts it took:
// "dispatch ok" or "dispatch failed" with action, params (the names only; the
// values are never logged), ms and, on failure, err. A null logger writes nothing.
Wrapper WithAudit(std::shared_ptr<util::Logger> logger);

// Receives one warning text (without the "warning: " prefix).
using WarnFn = std::function<void(std::string_view text)>;

// WithWorkspace selects `workspace` on the server session once, before the
// first call that is not itself a selection, by calling sys.auth.setWorkspace
// through the rest of the chain. With a session credential (`is_session`) it
// first warns through `warn` that the whole session changes. A failed
// selection is not retried: that call and every later one return its error
// without being sent. An empty workspace passes every call through. The state
// belongs to the returned Invoker; concurrent first calls wait for one selection.
Wrapper WithWorkspace(std::string workspace, bool is_session, WarnFn warn);

// retryable: every failure except an error record of kind Usage, Version,
// Auth, Permission or Timeout. Plain errors are retried.
bool retryable(const Error& err);

// backoff gives the wait after failed attempt `attempt` (0 for the first): a
// uniformly drawn r in [0, min(base * 2^attempt, 30s)) plus base / 2.
util::Duration backoff(util::Duration base, int attempt);

}  // namespace drova::transport
