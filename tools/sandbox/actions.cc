/*
 * Answers one call at a time. Answer finds the capability bound to the action, checks the
 * parameters against it, then runs the handler registered under the same action name. The
 * constructor fills both maps, caps_ from the manifest and handlers_ from setWorkspace and the
 * four add functions, so an action can be in one and not in the other: a capability without a
 * handler gets made-up data from fallback, and a name in neither gets the missing-service page.
 * The session is held by reference, so a workspace chosen in one call is still set in the next one
 * that passes the same session.
 */
#include "actions.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "auth/prefixes.h"
#include "handler.h"
#include "rng.h"

namespace drova::sandbox {

namespace {

bool isWhole(double d) { return std::isfinite(d) && std::floor(d) == d; }

// checkType gives the rejection text for a value of the wrong JSON type.
std::optional<std::string> checkType(const manifest::Param& p, const json::Value& v) {
  // Starts as true, so a declared type outside the chain below accepts any value.
  bool ok = true;
  std::string want = p.Type;
  if (p.Type == "string") ok = v.isString();
  else if (p.Type == "integer") ok = v.isNumber() && isWhole(v.asNumber());
  else if (p.Type == "number") ok = v.isNumber();
  else if (p.Type == "boolean") ok = v.isBool();
  else if (p.Type == "object") ok = v.isObject();
  else if (p.Type == "array") ok = v.isArray();
  if (ok) return std::nullopt;
  std::string article = (want == "integer" || want == "object" || want == "array") ? "an " : "a ";
  return "The " + quoted(p.Name) + " field must be " + article + want + ".";
}

// validate applies the declared parameters the way the platform's validator
// does: required members present and not empty, types, enumerations, bounds.
// Members the capability does not declare are ignored.
std::optional<Reply> validate(const manifest::Capability& cap, const Row& params) {
  for (const manifest::Param& p : cap.Params) {
    auto it = params.find(p.Name);
    // A null counts as absent: it fails a required parameter and skips the remaining checks of an
    // optional one.
    bool absent = it == params.end() || it->second.isNull();
    // An empty string fails here only when the parameter is required; an optional one goes on to
    // the type and enumeration checks.
    bool empty = !absent && it->second.isString() && it->second.asString().empty();
    if ((absent || empty) && p.Required) {
      return ValidationPage("The " + quoted(p.Name) + " field is required.");
    }
    if (absent) continue;
    const json::Value& v = it->second;
    if (auto msg = checkType(p, v)) return ValidationPage(*msg);
    if (!p.Enum.empty() && v.isString() &&
        std::find(p.Enum.begin(), p.Enum.end(), v.asString()) == p.Enum.end()) {
      return ValidationPage("The " + quoted(p.Name) +
                            " field does not match any of the allowed values.");
    }
    // Both bounds are inclusive: with Min 1, the value 1 passes and 0 is rejected.
    if (v.isNumber() && p.Min && v.asNumber() < *p.Min) {
      return ValidationPage("The " + quoted(p.Name) + " field must be greater than or equal to " +
                            json::FormatNumber(*p.Min) + ".");
    }
    if (v.isNumber() && p.Max && v.asNumber() > *p.Max) {
      return ValidationPage("The " + quoted(p.Name) + " field must be less than or equal to " +
                            json::FormatNumber(*p.Max) + ".");
    }
  }
  return std::nullopt;
}

Reply setWorkspace(Ctx& c) {
  std::string ws = c.text("workspace");
  if (ws.empty()) return ValidationPage("The 'workspace' field is required.");
  // substr stops at the end of a short or empty token, so no length check is needed.
  if (c.call.token.substr(0, auth::kAPIKeyPrefix.size()) == auth::kAPIKeyPrefix) {
    return EnvelopeReply(403, "Forbidden",
                         "an API key works in its owner's organisation and cannot switch workspace");
  }
  if (std::find(c.workspaces.begin(), c.workspaces.end(), ws) == c.workspaces.end()) {
    return EnvelopeReply(403, "Forbidden", "you are not a member of workspace \"" + ws + "\"");
  }
  // Copied before the assignment because the reply reports the old workspace too.
  std::string previous = c.call.session.workspace;
  c.call.session.workspace = ws;
  return JsonReply(Row{{"ok", true}, {"workspace", ws}, {"previous", previous}});
}

// fallback answers an action bound by a newer manifest than this sandbox
// knows: rows with the default columns filled, or a plain acknowledgement.
Reply fallback(Ctx& c) {
  // cap is dereferenced unchecked; Answer calls fallback only after ruling out a null one.
  if (c.cap->Shape.Kind != "list") return JsonReply(Row{{"ok", true}, {"action", c.call.action}});
  Rng r(Hash(c.cap->Action, 7));
  Rows rows;
  for (int i = 0; i < 5; ++i) {
    Row row;
    for (const std::string& col : c.cap->Shape.Columns) {
      // Dotted columns become nested objects.
      Row* at = &row;
      std::string_view path = col;
      // For a column "owner.name", the loop steps into row["owner"] and leaves path as "name", so
      // the third row gets {"owner": {"name": "name-3"}}.
      for (size_t dot; (dot = path.find('.')) != std::string_view::npos; path = path.substr(dot + 1)) {
        json::Value& next = (*at)[std::string(path.substr(0, dot))];
        // An object already there is kept, so "a.b" and "a.c" share one "a".
        if (!next.isObject()) next = Row{};
        at = &next.asObject();
      }
      (*at)[std::string(path)] = col == "_id" ? json::Value(r.Hex(24))
                                              : json::Value(std::string(path) + "-" +
                                                            std::to_string(i + 1));
    }
    rows.push_back(std::move(row));
  }
  return c.list(std::move(rows));
}

}  // namespace

Actions::Actions(const manifest::Manifest& man, const Dataset& data, Jobs& jobs,
                 std::vector<std::string> workspaces)
    : man_(man), data_(data), jobs_(jobs), workspaces_(std::move(workspaces)) {
  // HomeWorkspace returns the front element, so the list must never be empty.
  if (workspaces_.empty()) workspaces_.push_back("default");
  // The map points into the manifest, which must outlive this object with its capability list
  // unchanged. If two capabilities bind one action, emplace keeps the first.
  for (const manifest::Capability& c : man_.Capabilities) caps_.emplace(c.Action, &c);
  Handlers& h = handlers_;
  h[std::string(kSetWorkspace)] = setWorkspace;
  addMonitor(h);
  addDiscovery(h);
  addNotify(h);
  addIntel(h);
}

bool Actions::Knows(std::string_view action) const {
  return action == kSetWorkspace || caps_.count(action) > 0;
}

Reply Actions::Answer(const Call& call) {
  auto cap_it = caps_.find(call.action);
  const manifest::Capability* cap = cap_it == caps_.end() ? nullptr : cap_it->second;
  if (cap) {
    // Runs before the handler, so a handler may rely on what the manifest declares as required and
    // typed.
    if (auto rejected = validate(*cap, call.params)) return *rejected;
  }
  Ctx ctx{call, cap, data_, jobs_, workspaces_, created_};
  auto h = handlers_.find(call.action);
  if (h != handlers_.end()) return h->second(ctx);
  if (!cap) return MissingServicePage(call.action);
  return fallback(ctx);
}

}  // namespace drova::sandbox
