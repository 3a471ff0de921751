/*
 * Sends one hand-written request through the client's invoker chain and renders the answer. runRaw
 * picks the capability, either found in the manifest or built on the spot from --action, then
 * parses --params and settles the output format, and calls the server last, so that bad input is
 * reported with nothing sent. The flag values live in a shared rawState that the parser fills and
 * the command's action reads.
 */
#include "command/raw.h"

#include <fmt/format.h>

#include "command/output.h"
#include "json/value.h"
#include "util/format.h"

namespace drova::command {
namespace {

struct rawState {
  std::string action;
  std::string params;
};

std::string_view typeWord(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return "bool";
    case json::Type::Number: return "number";
    case json::Type::String: return "string";
    case json::Type::Array: return "array";
    case json::Type::Object: return "object";
  }
  return "value";
}

// The request body: an empty object unless --params gives one. JSON null
// stands for no parameters.
Result<json::Object> requestArgs(const std::string& text) {
  if (text.empty()) return json::Object{};
  auto usage = [](std::string_view why) {
    return Error{Kind::Usage, fmt::format("--params must be a JSON object: {}", why)};
  };
  auto v = json::Parse(text);
  if (!v.ok()) return usage(v.error().text());
  if (v->isNull()) return json::Object{};
  if (!v->isObject()) {
    // `--params '[1]'` ends here as "json: cannot unmarshal array into a value of type object",
    // behind the --params prefix.
    return usage(fmt::format("json: cannot unmarshal {} into a value of type object", typeWord(*v)));
  }
  return std::move(v->asObject());
}

Result<void> runRaw(Runtime& rt, cli::Command& cmd, const rawState& st,
                    const std::vector<std::string>& args) {
  if (auto r = rt.resolveToSend(); !r.ok()) return r;
  // Declared outside the branches because `cap` may point at it until emit has run.
  manifest::Capability adhoc;
  const manifest::Capability* cap = nullptr;
  // A capability id wins: with one given, --action is not looked at.
  if (!args.empty()) {
    cap = rt.manifest().Find(args[0]);
    if (cap == nullptr) {
      return Error{Kind::Usage,
                   fmt::format("no capability {}; run `drova capabilities`", util::Quote(args[0]))};
    }
  } else if (st.action.empty()) {
    return Error{Kind::Usage, "give a capability id, or --action <module.service.action>"};
  } else {
    adhoc.ID = st.action;
    adhoc.Action = st.action;
    adhoc.Shape.Kind = "object";
    cap = &adhoc;
  }
  auto body = requestArgs(st.params);
  if (!body.ok()) return std::move(body).error();
  // Settle the output format before anything is sent: an unknown format found
  // only after the call would report a failure for a change that took effect.
  if (auto sel = rt.renderer(); !sel.ok()) return std::move(sel).error();
  // client() asserts on an unresolved runtime, so this relies on resolveToSend having succeeded
  // above.
  auto resp = rt.client()->Invoker()->Invoke(*cmd.Context(), cap->Action, &*body);
  if (!resp.ok()) return std::move(resp).error();
  return emit(rt, resp->Data, *cap);
}

}  // namespace

std::unique_ptr<cli::Command> newRawCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("");
  cmd->use = "raw [capability-id]";
  cmd->short_help = "Invoke a capability by id, or an action directly with --action";
  cmd->args = cli::MaximumNArgs(1);
  // Shared with the action below: the flags keep pointers into it after this function has
  // returned.
  auto st = std::make_shared<rawState>();
  cmd->Flags().String(&st->action, "action", 0, "", "Dotted action name, e.g. monitor.assets.getMany");
  cmd->Flags().String(&st->params, "params", 0, "", "Request body as JSON");
  cmd->run = [&rt, st](cli::Command& self, const std::vector<std::string>& args) -> Result<void> {
    return runRaw(rt, self, *st, args);
  };
  return cmd;
}

}  // namespace drova::command
