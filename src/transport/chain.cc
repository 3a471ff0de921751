/*
 * Layers extra behaviour around an invoker: a wrapper takes the next invoker and returns one that
 * does its own work before or after calling it. A call travels from the outermost layer inward and
 * its result comes back the same way, so the order of the layers decides what each one sees. The
 * retry layer repeats failed calls, the audit layer times and logs them, and the workspace layer
 * sends a selection ahead of the first call that needs it. That selection's outcome is shared by
 * later calls through the same wrapped invoker, and the random generator by the whole process.
 */
#include "transport/chain.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "util/format.h"

namespace drova::transport {
namespace {

// Caps only the random part of a wait; backoff adds half the base on top of it.
constexpr util::Duration kMaxBackoff = std::chrono::seconds(30);

// The process-wide generator behind backoff, seeded once from the system.
int64_t randomBelow(int64_t n) {
  // Each draw changes the generator's state, so threads take turns. `n` must be at least 1, or the
  // range 0 to n - 1 is invalid.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
}

// The selection state of one workspace wrapper: a run-once guard and the
// stored outcome, written before the guard completes and only read after it.
struct Selection {
  std::once_flag once;
  std::optional<Error> failed;
};

}  // namespace

InvokerPtr Chain(InvokerPtr inv, const std::vector<Wrapper>& wrappers) {
  // Wrapping runs from last to first so that the first wrapper ends up outermost: {A, B} gives
  // A(B(inv)). An empty list returns `inv` as it is.
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) inv = (*it)(std::move(inv));
  return inv;
}

bool retryable(const Error& err) {
  // Tested before the kind, so a plain error is retried even if its kind is listed below.
  if (err.plain) return true;
  switch (err.kind) {
    case Kind::Usage:
    case Kind::Version:
    case Kind::Auth:
    case Kind::Permission:
    case Kind::Timeout:
    case Kind::Interrupted:
    case Kind::Terminated:
      return false;
    default:
      return true;
  }
}

util::Duration backoff(util::Duration base, int attempt) {
  // Computed as a double because the power can outgrow 64 bits; it is converted back only once
  // known to be within the cap. With a base of 200 ms and attempt 3 the ceiling is 1600 ms, so the
  // wait is at least 100 ms and below 1700 ms.
  double ceiling = static_cast<double>(base.count()) * std::pow(2.0, attempt);
  auto max = static_cast<double>(kMaxBackoff.count());
  int64_t limit = ceiling > max ? kMaxBackoff.count() : static_cast<int64_t>(ceiling);
  // A zero base gives a zero limit, which randomBelow can't take.
  int64_t r = limit > 0 ? randomBelow(limit) : 0;
  return util::Duration(r + base.count() / 2);
}

Wrapper WithRetry(int attempts, util::Duration base, RepeatableFn repeatable) {
  return [attempts, base, repeatable](InvokerPtr next) -> InvokerPtr {
    return std::make_shared<InvokerFunc>(
        [attempts, base, repeatable, next](const Context& ctx, std::string_view action,
                                           const json::Object* params) -> Result<Response> {
          for (int i = 0; i < attempts; ++i) {
            Result<Response> r = next->Invoke(ctx, action, params);
            // The last attempt returns its own error without waiting, so 3 attempts sleep at most
            // twice.
            if (r.ok() || !retryable(r.error()) || i == attempts - 1) return r;
            // An action that changes something is sent again only when the
            // server cannot have acted on the failed attempt: the request never
            // left, or the server turned it away for the rate limit.
            if (repeatable && !repeatable(action) && !r.error().unsent &&
                r.error().kind != Kind::RateLimited) {
              return r;
            }
            // `i` starts at 0, so the ceiling of the first wait is the base itself.
            if (!ctx.Sleep(backoff(base, i))) {
              // An interrupt during the wait ends the call as interrupted, not
              // with the failure that was about to be retried.
              if (int sig = ctx.Signal(); sig != 0) return errs::Interrupted(sig);
              return r;
            }
          }
          // Only reached when attempts < 1, which no caller builds.
          return Response{};
        });
  };
}

Wrapper WithAudit(std::shared_ptr<util::Logger> logger) {
  return [logger](InvokerPtr next) -> InvokerPtr {
    return std::make_shared<InvokerFunc>(
        [logger, next](const Context& ctx, std::string_view action,
                       const json::Object* params) -> Result<Response> {
          // Covers everything further in: with the retry layer inside this one, the time includes
          // all attempts and the waits between them.
          auto start = std::chrono::steady_clock::now();
          Result<Response> r = next->Invoke(ctx, action, params);
          if (logger == nullptr || !logger->Enabled(util::Level::Debug)) return r;
          std::vector<std::string> names;
          // Only parameter names are collected for the log, not their values.
          if (params != nullptr) {
            for (const auto& [name, value] : *params) names.push_back(name);
          }
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
          std::vector<util::LogAttr> attrs{
              {"action", action}, {"params", std::move(names)}, {"ms", static_cast<int64_t>(ms)}};
          if (r.ok()) {
            logger->Log(util::Level::Debug, "dispatch ok", attrs);
          } else {
            attrs.push_back({"err", r.error().text()});
            logger->Log(util::Level::Debug, "dispatch failed", attrs);
          }
          return r;
        });
  };
}

Wrapper WithWorkspace(std::string workspace, bool is_session, WarnFn warn) {
  return [workspace, is_session, warn](InvokerPtr next) -> InvokerPtr {
    // Created once per wrapped invoker, not per call; the lambda's copies share it through the
    // pointer.
    auto sel = std::make_shared<Selection>();
    return std::make_shared<InvokerFunc>(
        [workspace, is_session, warn, next, sel](const Context& ctx, std::string_view action,
                                                 const json::Object* params) -> Result<Response> {
          // An explicit selection passes straight through and leaves the once flag unspent.
          if (workspace.empty() || action == kSetWorkspaceAction) {
            return next->Invoke(ctx, action, params);
          }
          // Concurrent first calls block here until the selection has finished, so none overtakes
          // it. A returned error spends the flag too: the selection is not sent again.
          std::call_once(sel->once, [&] {
            if (is_session && warn) {
              warn(fmt::format(
                  "selecting workspace {} changes the session, not just this command; the "
                  "credential in use is a session identifier, so any other client sharing it is "
                  "affected too",
                  util::Quote(workspace)));
            }
            json::Object select{{"workspace", json::Value(workspace)}};
            // Sent to `next`, so it doesn't re-enter this layer, and it runs under the context of
            // whichever call came first.
            Result<Response> r = next->Invoke(ctx, kSetWorkspaceAction, &select);
            if (!r.ok()) sel->failed = std::move(r).error();
          });
          // Copied, not moved, since every later call that needs the workspace returns the same
          // error.
          if (sel->failed) return *sel->failed;
          return next->Invoke(ctx, action, params);
        });
  };
}

}  // namespace drova::transport
