/*
 * Reports the configured workspace, or changes the one held by the server session. Both paths
 * start by resolving the Runtime, which the actions hold by pointer and which must outlive the
 * command. Show stops at the local configuration and prints one row; set also passes the checks
 * for sending, turns API keys away and then makes one Invoke call on the client's chain.
 */
#include "command/space.h"

#include <fmt/format.h>

#include "auth/credential.h"
#include "command/output.h"
#include "command/root.h"
#include "transport/chain.h"
#include "util/format.h"

namespace drova::command {
namespace {

constexpr std::string_view kSpaceLong =
    "Show or select the active workspace (organisation).\n"
    "\n"
    "The server resolves the workspace from the session, not from the request, so\n"
    "selecting one is a side effect that outlives the command. When the credential in\n"
    "use is a browser session identifier, that change is shared with the browser.\n"
    "\n"
    "`--space` / `DROVA_SPACE` apply the same call automatically before the first\n"
    "dispatch, once per invocation.";

Result<void> runShow(Runtime& rt, const cli::Command& cmd) {
  // Plain resolve, not resolveToSend: nothing is sent, so settings that set would refuse, such as
  // an unknown profile name, can still be looked at.
  if (auto r = rt.resolve(); !r) return r;
  // The configured workspace is shown even when an API key keeps the runtime
  // from selecting it (it has warned about that already).
  const config::Value& space = rt.config().space;
  // A dash fills origin when the value has none, which keeps the cell from being blank.
  json::Object row{{"space", space.Display()},
                   {"source", std::string(config::SourceName(space.source))},
                   {"origin", space.origin.empty() ? std::string("-") : space.origin}};
  return renderRows(rt, cmd, {std::move(row)}, {"space", "source", "origin"});
}

Result<void> runSet(Runtime& rt, const cli::Command& cmd, const std::string& workspace) {
  // Has to come before credential() and client(), which assert that the runtime is resolved.
  if (auto r = rt.resolveToSend(); !r) return r;
  // Refused here, before any request: the server would refuse it anyway.
  if (auth::IsAPIKey(rt.credential().token)) {
    return Error{Kind::Usage,
                 "an API key works in its owner's organisation and cannot switch workspace"}
        .WithHint(
            "sign in with a browser session (`drova auth login`) to use another organisation");
  }
  // Straight through the chain, without manifest validation; the chain's own
  // workspace selection lets this action pass without selecting first.
  json::Object params{{"workspace", workspace}};
  const transport::InvokerPtr& chain = rt.client()->Invoker();
  auto resp = chain->Invoke(*cmd.Context(), transport::kSetWorkspaceAction, &params);
  if (!resp) return std::move(resp).error();
  // Goes to the error stream, so this message stays out of standard output; the data in the answer
  // is not used.
  writeErr(rt, fmt::format("Session workspace set to {}.\n"
                           "Note: this persists on the session, not just this command.\n",
                           util::Quote(workspace)));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newSpaceCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("space", "Show or select the active workspace",
                                            std::string(kSpaceLong));
  cmd->args = noArgs;
  cmd->run = printHelp;
  Runtime* rtp = &rt;

  auto show =
      std::make_unique<cli::Command>("show", "Show the workspace this invocation would use");
  show->args = noArgs;
  show->run = [rtp](cli::Command& self, const std::vector<std::string>&) {
    return runShow(*rtp, self);
  };
  cmd->AddCommand(std::move(show));

  auto set =
      std::make_unique<cli::Command>("set <workspace>", "Select a workspace for the session");
  // runSet is given args[0] without a size check and relies on this rule.
  set->args = cli::ExactArgs(1);
  set->run = [rtp](cli::Command& self, const std::vector<std::string>& args) {
    return runSet(*rtp, self, args[0]);
  };
  cmd->AddCommand(std::move(set));
  return cmd;
}

}  // namespace drova::command
