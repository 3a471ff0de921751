#include "command/check.h"

#include <fmt/format.h>

#include "command/output.h"
#include "command/root.h"

namespace drova::command {

namespace {

constexpr std::string_view kManifestPath = "/api/capabilities";
constexpr std::string_view kMissing = "MISSING";

}  // namespace

Result<manifest::Reconciliation> negotiate(Runtime& rt, const Context& ctx) {
  if (!rt.hasTransport()) return manifest::Reconciliation{};
  auto body = rt.transport().Fetch(ctx, kManifestPath);
  if (!body.ok()) return std::move(body).error();
  if (body->empty()) return manifest::Reconciliation{};
  auto server = manifest::Parse(*body);
  if (!server.ok()) {
    rt.warn(fmt::format("server manifest is unusable ({}); using the embedded one",
                        server.error().text()));
    return manifest::Reconciliation{};
  }
  return manifest::Reconcile(rt.manifest(), &server.value());
}

json::Object probeArgs(const manifest::Capability& cap) {
  json::Object args;
  for (const auto& p : cap.Params) {
    if (!p.Required) continue;
    json::Value v("__probe__");
    if (p.Type == "integer" || p.Type == "number") {
      v = 1;
    } else if (p.Type == "boolean") {
      v = false;
    } else if (p.Type == "object") {
      v = json::Object{};
    } else if (p.Type == "array") {
      v = json::Array{};
    }
    args[p.Name] = std::move(v);
  }
  return args;
}

std::string probeState(const Result<transport::Response>& outcome) {
  if (outcome.ok()) return "ok";
  const Error& e = outcome.error();
  if (!e.plain && e.kind == Kind::Usage) {
    // The transport names a missing service "the server has no action %q";
    // any other usage error means the action exists and refused the
    // placeholder arguments.
    return e.msg.find("no action") != std::string::npos ? std::string(kMissing)
                                                         : "ok (validated)";
  }
  if (!e.plain && (e.kind == Kind::Auth || e.kind == Kind::Permission)) return "ok (auth-gated)";
  return "unknown: " + e.msg;
}

Result<void> checkAgainstServer(Runtime& rt, cli::Command& cmd) {
  if (auto r = rt.resolveToSend(); !r.ok()) return r;
  // An unknown output format is reported before the server sees any probe,
  // not after every action has been sent.
  if (auto sel = rt.renderer(); !sel.ok()) return std::move(sel).error();
  ContextPtr ctx = cmd.Context();
  auto rec = negotiate(rt, *ctx);
  if (!rec.ok()) return std::move(rec).error();
  writeErr(rt, rec->Summary() + "\n\n");
  if (auto inc = rec->IncompatibleError(rt.manifest().ManifestVersion); !inc.ok()) {
    const Error& cause = inc.error();
    return errs::Wrap(Kind::Version, cause.msg, cause);
  }

  // Read capabilities are probed with placeholder arguments that the server
  // is meant to refuse, bypassing the confirmation gate and the client's own
  // checks so that its answer decides. A capability that changes data or
  // spends credits could still act on a placeholder, so it is probed only
  // when the user confirms with --yes.
  std::vector<json::Object> rows;
  size_t missing = 0, skipped = 0;
  const transport::InvokerPtr& inv = rt.client()->Invoker();
  for (const auto& cap : rt.manifest().Capabilities) {
    std::string state;
    if (cap.Risk != "read" && !rt.options().yes) {
      state = fmt::format("not probed ({})", cap.Risk);
      ++skipped;
    } else {
      json::Object args = probeArgs(cap);
      auto outcome = inv->Invoke(*ctx, cap.Action, &args);
      // An interrupt ends the check: the probes left would all fail alike and
      // the table would misreport them.
      if (!outcome.ok() && ctx->Done()) return std::move(outcome).error();
      state = probeState(outcome);
    }
    if (state == kMissing) ++missing;
    rows.push_back(json::Object{{"id", cap.ID}, {"action", cap.Action}, {"state", state}});
  }
  if (auto r = renderRows(rt, cmd, std::move(rows), {"id", "action", "state"}); !r.ok()) return r;
  const std::string skip_hint =
      skipped == 0 ? std::string()
                   : fmt::format("re-run with --yes to probe the {} write, destructive and costly "
                                 "capabilit{} too (a probe may change data on the server)",
                                 skipped, manifest::plural(skipped));
  if (missing == 0) {
    const size_t probed = rt.manifest().Capabilities.size() - skipped;
    if (skipped == 0) {
      writeErr(rt, fmt::format("\nall {} capabilities bind to existing actions\n", probed));
    } else {
      writeErr(rt, fmt::format("\nall {} probed capabilities bind to existing actions; {} not "
                               "probed\n  hint: {}\n",
                               probed, skipped, skip_hint));
    }
    return {};
  }
  return Error{Kind::Version,
               fmt::format("{} capabilit(y/ies) bind to actions this server does not have", missing),
               {}, skip_hint};
}

}  // namespace drova::command
