#include "actions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <optional>
#include <set>

#include "auth/prefixes.h"
#include "rng.h"

namespace drova::sandbox {

namespace {

using SV = std::string_view;

std::string quoted(SV name) { return "'" + std::string(name) + "'"; }

bool isWhole(double d) { return std::isfinite(d) && std::floor(d) == d; }

// checkType gives the rejection text for a value of the wrong JSON type.
std::optional<std::string> checkType(const manifest::Param& p, const json::Value& v) {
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
    bool absent = it == params.end() || it->second.isNull();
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

bool contains(const json::Array& list, const json::Value& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// matchesQuery is the small query language of the getMany actions: each member
// names a (dotted) field; a plain value must equal it, a list must contain it,
// {"$in": [...]} and {"$ne": v} do what they say.
bool matchesQuery(const Row& row, const Row& query) {
  for (const auto& [path, want] : query) {
    const json::Value* have = At(row, path);
    json::Value value = have ? *have : json::Value();
    if (want.isArray()) {
      if (!contains(want.asArray(), value)) return false;
    } else if (want.isObject()) {
      const json::Value* in = want.find("$in");
      const json::Value* ne = want.find("$ne");
      if (in && in->isArray() && !contains(in->asArray(), value)) return false;
      if (ne && *ne == value) return false;
    } else if (!(want == value)) {
      return false;
    }
  }
  return true;
}

std::string lower(SV s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string textAt(const Row& row, SV path) {
  const json::Value* v = At(row, path);
  return v && v->isString() ? v->asString() : std::string();
}

json::Value count(size_t n) { return json::Value(static_cast<double>(n)); }

void tally(Row& into, const std::string& key) {
  json::Value& v = into[key];
  v = json::Value((v.isNumber() ? v.asNumber() : 0) + 1);
}

constexpr std::string_view kSinceHelp =
    "The 'since' field must be a date (2024-05-01), a time (2024-05-01T08:00:00Z) or an age (7d, "
    "24h, 30m).";

// sinceParam reads the lower time bound of the stats actions as an ISO text
// that compares correctly with the data's time stamps; "" means all time.
std::optional<std::string> sinceParam(const std::string& since) {
  if (since.empty()) return IsoTime(0);
  char unit = since.back();
  std::string digits = since.substr(0, since.size() - 1);
  if ((unit == 'd' || unit == 'h' || unit == 'm') && !digits.empty() && digits.size() < 7 &&
      std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    int64_t n = std::stoll(digits);
    int64_t per = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 60;
    return IsoTime(kEpoch - n * per);
  }
  std::tm tm{};
  const char* end = strptime(since.c_str(), "%Y-%m-%d", &tm);
  if (end && *end == '\0') return since + "T00:00:00Z";
  end = strptime(since.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end && *end == '\0') return since;
  return std::nullopt;
}

int64_t parseIso(const std::string& text) {
  std::tm tm{};
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

const std::vector<std::string> kAssetTypes = {"domain", "subdomain", "ip", "certificate", "bucket"};
const std::vector<std::string> kLevels = {"debug", "info", "warn", "error"};

}  // namespace

struct Actions::Ctx {
  const Call& call;
  const manifest::Capability* cap;
  Actions& self;

  const Dataset& data() const { return self.data_; }
  // The parameter, or nullptr when absent or null.
  const json::Value* param(SV name) const {
    auto it = call.params.find(name);
    return it == call.params.end() || it->second.isNull() ? nullptr : &it->second;
  }
  // A text parameter; "" when absent, empty or not text.
  std::string text(SV name) const {
    const json::Value* v = param(name);
    return v && v->isString() ? v->asString() : std::string();
  }
  bool flag(SV name) const {
    const json::Value* v = param(name);
    return v && v->isBool() && v->asBool();
  }
  // Something created now: a new id and a time stamp that moves on a minute
  // per creation, so answers stay reproducible.
  std::pair<std::string, std::string> created() {
    ++self.created_;
    return {self.data_.NewId(self.created_),
            IsoTime(kEpoch + static_cast<int64_t>(self.created_) * 60)};
  }

  // lookup finds the row named by the id parameter `name` or sets `fail`: a
  // ValidationError for a text that is not an id, a NOT_FOUND envelope for an
  // id nothing has.
  const Row* lookup(SV table, SV name, SV what, Reply& fail) const {
    std::string id = text(name);
    if (!IsId(id)) {
      fail = ValidationPage("The " + quoted(name) + " field must be a 24-character hex id.");
      return nullptr;
    }
    const Row* row = data().Find(table, id);
    if (!row) fail = EnvelopeReply(404, "NOT_FOUND", std::string(what) + " " + id + " not found");
    return row;
  }

  // eq keeps the rows whose field equals the text parameter, when one is given.
  Rows eq(Rows rows, SV name, SV field) const {
    std::string want = text(name);
    if (want.empty()) return rows;
    std::erase_if(rows, [&](const Row& r) { return textAt(r, field) != want; });
    return rows;
  }

  // list pages the rows with skip and limit and wraps them the way the
  // capability's result says: a bare array, or nested under its items path
  // beside the total count.
  Reply list(Rows rows, Row extra = {}) const {
    if (const json::Value* q = param("query"); q && q->isObject()) {
      std::erase_if(rows, [&](const Row& r) { return !matchesQuery(r, q->asObject()); });
    }
    size_t total = rows.size();
    const json::Value* skip = param("skip");
    const json::Value* limit = param("limit");
    size_t from = skip && skip->isNumber() && skip->asNumber() > 0
                      ? std::min(total, static_cast<size_t>(skip->asNumber()))
                      : 0;
    size_t to = total;
    if (limit && limit->isNumber() && limit->asNumber() >= 0) {
      to = std::min(total, from + static_cast<size_t>(limit->asNumber()));
    }
    json::Array items(rows.begin() + static_cast<std::ptrdiff_t>(from),
                      rows.begin() + static_cast<std::ptrdiff_t>(to));
    std::string path = cap ? cap->Result.ItemsPath : std::string();
    if (path.empty()) return JsonReply(std::move(items));
    // The innermost object holds the rows and the total; the outer ones nest.
    size_t dot = path.rfind('.');
    Row inner{{path.substr(dot == std::string::npos ? 0 : dot + 1), std::move(items)},
              {"total", count(total)}};
    json::Value doc = std::move(inner);
    while (dot != std::string::npos) {
      path.resize(dot);
      dot = path.rfind('.');
      doc = Row{{path.substr(dot == std::string::npos ? 0 : dot + 1), std::move(doc)}};
    }
    for (auto& [k, v] : extra) doc.asObject().emplace(k, std::move(v));
    return JsonReply(doc);
  }
};

Actions::Actions(const manifest::Manifest& man, const Dataset& data, Jobs& jobs,
                 std::vector<std::string> workspaces)
    : man_(man), data_(data), jobs_(jobs), workspaces_(std::move(workspaces)) {
  if (workspaces_.empty()) workspaces_.push_back("default");
  for (const manifest::Capability& c : man_.Capabilities) caps_.emplace(c.Action, &c);
  install();
}

bool Actions::Knows(std::string_view action) const {
  return action == kSetWorkspace || caps_.count(action) > 0;
}

Reply Actions::Answer(const Call& call) {
  auto cap_it = caps_.find(call.action);
  const manifest::Capability* cap = cap_it == caps_.end() ? nullptr : cap_it->second;
  if (cap) {
    if (auto rejected = validate(*cap, call.params)) return *rejected;
  }
  Ctx ctx{call, cap, *this};
  auto h = handlers_.find(call.action);
  if (h != handlers_.end()) return h->second(ctx);
  if (!cap) return MissingServicePage(call.action);
  // An action bound by a newer manifest than this sandbox knows: rows with the
  // default columns filled, or a plain acknowledgement.
  if (cap->Result.Kind == "list") {
    Rng r(Hash(cap->Action, 7));
    Rows rows;
    for (int i = 0; i < 5; ++i) {
      Row row;
      for (const std::string& col : cap->Result.Columns) {
        // Dotted columns become nested objects.
        Row* at = &row;
        std::string_view path = col;
        for (size_t dot; (dot = path.find('.')) != std::string_view::npos;
             path = path.substr(dot + 1)) {
          json::Value& next = (*at)[std::string(path.substr(0, dot))];
          if (!next.isObject()) next = Row{};
          at = &next.asObject();
        }
        (*at)[std::string(path)] = col == "_id" ? json::Value(r.Hex(24))
                                                : json::Value(std::string(path) + "-" +
                                                              std::to_string(i + 1));
      }
      rows.push_back(std::move(row));
    }
    return ctx.list(std::move(rows));
  }
  return JsonReply(Row{{"ok", true}, {"action", call.action}});
}

void Actions::install() {
  auto& h = handlers_;

  // --- the session ---------------------------------------------------------
  h[std::string(kSetWorkspace)] = [](Ctx& c) {
    std::string ws = c.text("workspace");
    if (ws.empty()) return ValidationPage("The 'workspace' field is required.");
    if (c.call.token.substr(0, auth::kAPIKeyPrefix.size()) == auth::kAPIKeyPrefix) {
      return EnvelopeReply(403, "Forbidden",
                           "an API key works in its owner's organisation and cannot switch workspace");
    }
    const auto& known = c.self.workspaces_;
    if (std::find(known.begin(), known.end(), ws) == known.end()) {
      return EnvelopeReply(403, "Forbidden", "you are not a member of workspace \"" + ws + "\"");
    }
    std::string previous = c.call.session.workspace;
    c.call.session.workspace = ws;
    return JsonReply(Row{{"ok", true}, {"workspace", ws}, {"previous", previous}});
  };

  // --- monitor ---------------------------------------------------------------
  auto assets = [](Ctx& c) {
    Rows rows = c.data().Table("assets");
    for (Row& r : rows) r["org"] = c.call.session.workspace;
    return rows;
  };
  h["monitor.assets.getMany"] = [assets](Ctx& c) { return c.list(assets(c)); };
  h["monitor.assets.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* a = c.lookup("assets", "id", "asset", fail);
    if (!a) return fail;
    Row out = *a;
    out["org"] = c.call.session.workspace;
    if (c.flag("withDetections")) {
      json::Array det;
      for (const Row& d : c.data().Table("detections")) {
        if (textAt(d, "asset._id") == textAt(*a, "_id")) det.emplace_back(d);
      }
      out["detections"] = std::move(det);
    }
    return JsonReply(out);
  };
  h["monitor.assets.create"] = [](Ctx& c) {
    const Row& body = c.param("requestBody")->asObject();
    std::string name = textAt(body, "name"), type = textAt(body, "type");
    if (name.empty()) return ValidationPage("The 'requestBody.name' field is required.");
    if (std::find(kAssetTypes.begin(), kAssetTypes.end(), type) == kAssetTypes.end()) {
      return ValidationPage(
          "The 'requestBody.type' field must be one of: domain, subdomain, ip, certificate, bucket.");
    }
    auto [id, now] = c.created();
    Row out = body;
    out["_id"] = id;
    out["status"] = "active";
    out["org"] = c.call.session.workspace;
    out["createdAt"] = now;
    out["riskScore"] = 0;
    if (!out.count("tags")) out["tags"] = json::Array{};
    return JsonReply(out, 201);
  };
  h["monitor.detections.getMany"] = [](Ctx& c) { return c.list(c.data().Table("detections")); };
  h["monitor.detections.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* d = c.lookup("detections", "id", "detection", fail);
    return d ? JsonReply(*d) : fail;
  };
  h["monitor.incidents.getMany"] = [](Ctx& c) { return c.list(c.data().Table("incidents")); };
  h["monitor.incidents.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* d = c.lookup("incidents", "id", "incident", fail);
    return d ? JsonReply(*d) : fail;
  };
  h["monitor.incidents.getStats"] = [](Ctx& c) -> Reply {
    std::optional<std::string> since = sinceParam(c.text("since"));
    if (!since) return ValidationPage(kSinceHelp);
    Row by_severity, by_status;
    size_t total = 0, open = 0, closed = 0;
    double hours = 0;
    for (const Row& r : c.data().Table("incidents")) {
      if (textAt(r, "openedAt") < *since) continue;
      ++total;
      tally(by_severity, textAt(r, "severity"));
      tally(by_status, textAt(r, "status"));
      if (textAt(r, "status") != "closed") ++open;
      if (!textAt(r, "closedAt").empty()) {
        ++closed;
        hours += static_cast<double>(parseIso(textAt(r, "closedAt")) - parseIso(textAt(r, "openedAt"))) / 3600;
      }
    }
    return JsonReply(Row{{"since", *since},
                         {"total", count(total)},
                         {"open", count(open)},
                         {"bySeverity", by_severity},
                         {"byStatus", by_status},
                         {"meanHoursToClose", closed ? std::round(hours / static_cast<double>(closed) * 10) / 10 : 0.0}});
  };

  // --- discovery -------------------------------------------------------------
  h["discovery.discovery.getMany"] = [](Ctx& c) {
    Rows rows = c.eq(c.data().Table("runs"), "characterId", "characterId");
    return c.list(c.eq(std::move(rows), "status", "status"));
  };
  h["discovery.discovery.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("runs", "discoveryId", "discovery", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.schedule.forceRun"] = [](Ctx& c) {
    Reply fail;
    const Row* s = c.lookup("schedules", "scheduleId", "schedule", fail);
    if (!s) return fail;
    auto [id, now] = c.created();
    return JsonReply(Row{{"discoveryId", id},
                         {"scheduleId", textAt(*s, "_id")},
                         {"characterId", textAt(*s, "characterId")},
                         {"status", "queued"},
                         {"queuedAt", now}},
                     202);
  };
  h["discovery.discovery.getFindingsForRun"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("runs", "discoveryId", "discovery", fail);
    if (!r) return fail;
    return c.list(c.eq(c.data().Findings(*r), "category", "category"));
  };
  h["discovery.discovery.getStats"] = [](Ctx& c) {
    Rows runs;
    if (!c.text("discoveryId").empty()) {
      Reply fail;
      const Row* r = c.lookup("runs", "discoveryId", "discovery", fail);
      if (!r) return fail;
      runs.push_back(*r);
    } else {
      runs = c.data().Table("runs");
    }
    Row by_status, by_category, by_priority;
    size_t findings = 0;
    for (const Row& run : runs) {
      tally(by_status, textAt(run, "status"));
      for (const Row& f : c.data().Findings(run)) {
        ++findings;
        tally(by_category, textAt(f, "category"));
        tally(by_priority, "p" + json::FormatNumber(At(f, "scoring.priority")->asNumber()));
      }
    }
    Row stats{{"runs", count(runs.size())},
              {"findings", count(findings)},
              {"byStatus", by_status},
              {"byCategory", by_category},
              {"byPriority", by_priority}};
    Row out{{"stats", stats}};
    if (!c.text("discoveryId").empty()) out["discoveryId"] = c.text("discoveryId");
    return JsonReply(out);
  };
  h["discovery.discovery.getLogs"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("runs", "discoveryId", "discovery", fail);
    if (!r) return fail;
    Rows rows = c.data().Logs(*r);
    std::string level = c.text("level");
    if (!level.empty()) {
      // The level is a threshold: warn shows warnings and errors.
      auto rank = [](const std::string& l) {
        return std::find(kLevels.begin(), kLevels.end(), l) - kLevels.begin();
      };
      if (rank(level) == static_cast<std::ptrdiff_t>(kLevels.size())) {
        return ValidationPage("The 'level' field must be one of: debug, info, warn, error.");
      }
      std::erase_if(rows, [&](const Row& row) { return rank(textAt(row, "level")) < rank(level); });
    }
    return c.list(std::move(rows));
  };
  h["discovery.flow.getFlows"] = [](Ctx& c) {
    Rows rows = c.data().Table("flows");
    std::string name = lower(c.text("name"));
    if (!name.empty()) {
      std::erase_if(rows, [&](const Row& r) {
        return lower(textAt(r, "name")).find(name) == std::string::npos;
      });
    }
    return c.list(std::move(rows));
  };
  h["discovery.flow.getFlow"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("flows", "id", "flow", fail);
    return r ? JsonReply(*r) : fail;
  };
  auto checkSteps = [](const json::Value* steps, std::vector<std::string>& errors,
                       const Dataset& data) {
    if (!steps || !steps->isArray() || steps->asArray().empty()) {
      errors.push_back("a flow needs at least one step");
      return;
    }
    for (const json::Value& s : steps->asArray()) {
      std::string name = s.isString() ? s.asString()
                         : s.isObject() ? textAt(s.asObject(), "name")
                                        : std::string();
      bool known = std::any_of(data.Table("steps").begin(), data.Table("steps").end(),
                               [&](const Row& r) { return textAt(r, "name") == name; });
      if (!known) errors.push_back("unknown step \"" + name + "\"");
    }
  };
  h["discovery.flow.createFlow"] = [checkSteps](Ctx& c) {
    const Row& body = c.param("requestBody")->asObject();
    if (textAt(body, "name").empty()) {
      return ValidationPage("The 'requestBody.name' field is required.");
    }
    std::vector<std::string> errors;
    checkSteps(At(body, "steps"), errors, c.data());
    if (!errors.empty()) return ValidationPage("requestBody.steps: " + errors.front() + ".");
    auto [id, now] = c.created();
    Row out = body;
    out["_id"] = id;
    out["stepCount"] = count(At(body, "steps")->asArray().size());
    if (!out.count("enabled")) out["enabled"] = true;
    out["createdAt"] = now;
    out["updatedAt"] = now;
    return JsonReply(out, 201);
  };
  h["discovery.flow.updateFlow"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("flows", "id", "flow", fail);
    if (!r) return fail;
    const Row& changes = c.param("changes")->asObject();
    if (changes.empty()) return ValidationPage("The 'changes' field must not be empty.");
    Row out = *r;
    for (const auto& [k, v] : changes) {
      if (k != "_id") out[k] = v;
    }
    if (const json::Value* steps = At(out, "steps"); steps && steps->isArray()) {
      out["stepCount"] = count(steps->asArray().size());
    }
    out["updatedAt"] = c.created().second;
    return JsonReply(out);
  };
  h["discovery.flow.deleteFlow"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("flows", "id", "flow", fail);
    if (!r) return fail;
    return JsonReply(Row{{"deleted", true}, {"_id", textAt(*r, "_id")}, {"name", textAt(*r, "name")}});
  };
  h["discovery.flow.validateFlow"] = [checkSteps](Ctx& c) {
    const Row& def = c.param("definition")->asObject();
    std::vector<std::string> errors, warnings;
    checkSteps(At(def, "steps"), errors, c.data());
    if (textAt(def, "name").empty()) {
      (c.flag("strict") ? errors : warnings).push_back("the flow has no name");
    }
    if (!At(def, "description")) {
      (c.flag("strict") ? errors : warnings).push_back("the flow has no description");
    }
    json::Array e(errors.begin(), errors.end()), w(warnings.begin(), warnings.end());
    const json::Value* steps = At(def, "steps");
    return JsonReply(Row{{"valid", errors.empty()},
                         {"errors", std::move(e)},
                         {"warnings", std::move(w)},
                         {"strict", c.flag("strict")},
                         {"stepCount", count(steps && steps->isArray() ? steps->asArray().size() : 0)}});
  };
  h["discovery.provider.getProviders"] = [](Ctx& c) { return c.list(c.data().Table("providers")); };
  h["discovery.provider.getProvider"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("providers", "id", "provider", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.provider.testProvider"] = [](Ctx& c) {
    Reply fail;
    const Row* p = c.lookup("providers", "id", "provider", fail);
    if (!p) return fail;
    bool configured = At(*p, "configured")->asBool();
    std::string sample = c.text("sample").empty() ? "acme-corp.com" : c.text("sample");
    Rng r(Hash(sample, Hash(textAt(*p, "_id"), 3)));
    Row out{{"provider", textAt(*p, "name")}, {"sample", sample}, {"ok", configured}};
    if (configured) {
      out["latencyMs"] = r.Range(40, textAt(*p, "status") == "degraded" ? 4000 : 400);
      out["matches"] = r.Range(0, 25);
      out["message"] = "the provider answered";
    } else {
      out["message"] = "the provider has no credentials configured";
    }
    return JsonReply(out);
  };
  h["discovery.provider.getQuota"] = [](Ctx& c) {
    Rows rows;
    if (!c.text("id").empty()) {
      Reply fail;
      const Row* p = c.lookup("providers", "id", "provider", fail);
      if (!p) return fail;
      rows = c.data().Quota(*p);
    } else {
      for (const Row& p : c.data().Table("providers")) {
        Rows q = c.data().Quota(p);
        rows.insert(rows.end(), q.begin(), q.end());
      }
    }
    return c.list(std::move(rows));
  };
  h["discovery.schedule.getSchedules"] = [](Ctx& c) {
    return c.list(c.eq(c.data().Table("schedules"), "characterId", "characterId"));
  };
  h["discovery.schedule.getSchedule"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("schedules", "id", "schedule", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.schedule.create"] = [](Ctx& c) {
    Reply fail;
    const Row* ch = c.lookup("characters", "characterId", "character", fail);
    if (!ch) return fail;
    for (SV list : {SV("assetIds"), SV("flowIds")}) {
      const json::Value* ids = c.param(list);
      if (!ids) continue;
      for (const json::Value& id : ids->asArray()) {
        if (!id.isString() || !IsId(id.asString())) {
          return ValidationPage("The " + quoted(list) + " field must hold 24-character hex ids.");
        }
      }
    }
    auto [id, now] = c.created();
    std::string freq = c.text("frequency").empty() ? "ONCE" : c.text("frequency");
    const json::Value* asset_ids = c.param("assetIds");
    const json::Value* flow_ids = c.param("flowIds");
    return JsonReply(Row{{"_id", id},
                         {"characterId", textAt(*ch, "_id")},
                         {"frequency", freq},
                         {"assetIds", asset_ids ? *asset_ids : json::Array{}},
                         {"flowIds", flow_ids ? *flow_ids : json::Array{}},
                         {"bypassCache", c.flag("bypassCache")},
                         {"status", "scheduled"},
                         {"createdAt", now},
                         {"nextRunAt", IsoTime(kEpoch + 3600)},
                         {"lastRunAt", nullptr}},
                     201);
  };
  h["discovery.schedule.getHistory"] = [](Ctx& c) {
    Rows rows;
    for (const Row& run : c.eq(c.data().Table("runs"), "scheduleId", "scheduleId")) {
      rows.push_back(Row{{"scheduleId", textAt(run, "scheduleId")},
                         {"discoveryId", textAt(run, "_id")},
                         {"startedAt", textAt(run, "startedAt")},
                         {"status", textAt(run, "status")},
                         {"findingCount", *At(run, "findingCount")}});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return textAt(a, "startedAt") > textAt(b, "startedAt");
    });
    return c.list(std::move(rows));
  };
  h["discovery.character.getCharacters"] = [](Ctx& c) { return c.list(c.data().Table("characters")); };
  h["discovery.character.getCharacter"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("characters", "id", "character", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.flow.getSteps"] = [](Ctx& c) {
    return c.list(c.eq(c.data().Table("steps"), "category", "category"));
  };

  // --- notify ----------------------------------------------------------------
  h["notify.trigger.getTriggers"] = [](Ctx& c) {
    return c.list(c.eq(c.data().Table("triggers"), "event", "event"));
  };
  h["notify.trigger.getTrigger"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("triggers", "id", "trigger", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["notify.trigger.createTrigger"] = [](Ctx& c) {
    const Row& body = c.param("requestBody")->asObject();
    for (SV field : {SV("name"), SV("event"), SV("channel")}) {
      if (textAt(body, field).empty()) {
        return ValidationPage("The 'requestBody." + std::string(field) + "' field is required.");
      }
    }
    auto [id, now] = c.created();
    Row out = body;
    out["_id"] = id;
    if (!out.count("enabled")) out["enabled"] = true;
    out["createdAt"] = now;
    return JsonReply(out, 201);
  };
  h["notify.trigger.getFirings"] = [](Ctx& c) {
    Rows rows = c.eq(c.data().Table("firings"), "triggerId", "triggerId");
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return textAt(a, "firedAt") > textAt(b, "firedAt");
    });
    return c.list(std::move(rows));
  };
  h["notify.template.getTemplates"] = [](Ctx& c) {
    return c.list(c.eq(c.data().Table("templates"), "channel", "channel"));
  };
  h["notify.template.render"] = [](Ctx& c) {
    Reply fail;
    const Row* t = c.lookup("templates", "templateId", "template", fail);
    if (!t) return fail;
    Row values{{"title", "Exposed admin panel"}, {"severity", "high"},
               {"asset", "admin.acme-corp.com"}, {"count", "12"},
               {"link", "https://console.acme-corp.com/d/1"}, {"assignee", "ana.lima@acme-corp.com"},
               {"character", "ACME Corp"}, {"event", "detection.created"}};
    if (const json::Value* data = c.param("data"); data && data->isObject()) {
      for (const auto& [k, v] : data->asObject()) {
        values[k] = v.isString() ? v : json::Value(json::Write(v));
      }
    }
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("{{")) != std::string::npos;) {
        size_t end = text.find("}}", at);
        if (end == std::string::npos) break;
        std::string key = text.substr(at + 2, end - at - 2);
        text.replace(at, end + 2 - at, textAt(values, key));
      }
      return text;
    };
    return JsonReply(Row{{"templateId", textAt(*t, "_id")},
                         {"channel", textAt(*t, "channel")},
                         {"subject", fill(textAt(*t, "subject"))},
                         {"body", fill(textAt(*t, "body"))}});
  };
  auto preferences = [](Ctx& c) -> Row& {
    Row& p = c.call.session.preferences;
    if (p.empty()) {
      p = Row{{"digest", "daily"},
              {"timezone", "UTC"},
              {"minSeverity", "medium"},
              {"channels", Row{{"email", true}, {"slack", true}, {"sms", false}, {"webhook", false}}},
              {"quietHours", Row{{"start", "22:00"}, {"end", "07:00"}}}};
    }
    return p;
  };
  h["notify.preference.get"] = [preferences](Ctx& c) { return JsonReply(preferences(c)); };
  h["notify.preference.update"] = [preferences](Ctx& c) {
    Row& p = preferences(c);
    for (const auto& [k, v] : c.param("preferences")->asObject()) p[k] = v;
    return JsonReply(p);
  };
  h["notify.delivery.getDeliveries"] = [](Ctx& c) {
    Rows rows = c.eq(c.data().Table("deliveries"), "status", "status");
    if (const json::Value* ch = c.param("channels"); ch && !ch->asArray().empty()) {
      std::erase_if(rows, [&](const Row& r) { return !contains(ch->asArray(), *At(r, "channel")); });
    }
    return c.list(std::move(rows));
  };
  h["notify.delivery.getStats"] = [](Ctx& c) -> Reply {
    std::optional<std::string> since = sinceParam(c.text("since"));
    if (!since) return ValidationPage(kSinceHelp);
    Row by_status, by_channel;
    size_t total = 0, failed = 0;
    for (const Row& r : c.data().Table("deliveries")) {
      if (textAt(r, "sentAt") < *since) continue;
      ++total;
      tally(by_status, textAt(r, "status"));
      tally(by_channel, textAt(r, "channel"));
      if (textAt(r, "status") == "failed") ++failed;
    }
    double rate = total ? std::round(1000.0 * static_cast<double>(failed) / static_cast<double>(total)) / 1000 : 0.0;
    return JsonReply(Row{{"since", *since},
                         {"total", count(total)},
                         {"byStatus", by_status},
                         {"byChannel", by_channel},
                         {"failureRate", rate}});
  };
  h["notify.channel.getChannels"] = [](Ctx& c) { return c.list(c.data().Table("channels")); };

  // --- intel -----------------------------------------------------------------
  h["intel.search.run"] = [](Ctx& c) {
    std::string id = c.text("id");
    if (id.empty()) return JsonReply(c.self.jobs_.Start(c.call.params));
    std::optional<Row> state = c.self.jobs_.Poll(id);
    if (!state) return EnvelopeReply(404, "JOB_NOT_FOUND", "no search job " + id);
    return JsonReply(*state);
  };
  h["intel.investigation.getMany"] = [](Ctx& c) {
    Rows rows = c.eq(c.data().Table("investigations"), "status", "status");
    if (c.text("status").empty() && !c.flag("includeClosed")) {
      std::erase_if(rows, [](const Row& r) { return textAt(r, "status") == "closed"; });
    }
    return c.list(std::move(rows));
  };
  h["intel.investigation.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("investigations", "id", "investigation", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["intel.investigation.create"] = [](Ctx& c) {
    json::Array ids;
    if (const json::Value* e = c.param("entityIds")) {
      for (const json::Value& id : e->asArray()) {
        if (!id.isString() || !IsId(id.asString())) {
          return ValidationPage("The 'entityIds' field must hold 24-character hex ids.");
        }
        ids.push_back(id);
      }
    }
    auto [id, now] = c.created();
    return JsonReply(Row{{"_id", id},
                         {"title", c.text("title")},
                         {"summary", c.text("summary")},
                         {"status", "open"},
                         {"owner", "you@acme-corp.com"},
                         {"entityIds", std::move(ids)},
                         {"createdAt", now},
                         {"updatedAt", now}},
                     201);
  };
  h["intel.investigation.getEntities"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("investigations", "investigationId", "investigation", fail);
    if (!r) return fail;
    return c.list(c.data().InvestigationEntities(*r));
  };
  h["intel.entity.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("entities", "id", "entity", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["intel.entity.getMany"] = [](Ctx& c) {
    return c.list(c.eq(c.data().Table("entities"), "type", "type"));
  };
  h["intel.entity.getRelated"] = [](Ctx& c) {
    Reply fail;
    const Row* e = c.lookup("entities", "entityId", "entity", fail);
    if (!e) return fail;
    int depth = 1;
    if (const json::Value* d = c.param("depth")) {
      if (d->asNumber() < 1 || d->asNumber() > 3) {
        return ValidationPage("The 'depth' field must be between 1 and 3.");
      }
      depth = static_cast<int>(d->asNumber());
    }
    Rows rows = c.data().Related(*e, depth);
    if (const json::Value* rel = c.param("relations"); rel && !rel->asArray().empty()) {
      std::erase_if(rows, [&](const Row& r) { return !contains(rel->asArray(), *At(r, "relation")); });
    }
    return c.list(std::move(rows), Row{{"entityId", textAt(*e, "_id")}, {"depth", depth}});
  };
  h["intel.model.get"] = [](Ctx&) {
    auto names = [](std::initializer_list<SV> l) {
      json::Array a;
      for (SV s : l) a.emplace_back(s);
      return a;
    };
    json::Array relations;
    struct Rel {
      SV name;
      std::initializer_list<SV> from, to;
    };
    for (const Rel& r : {Rel{"resolves_to", {"domain"}, {"ip"}},
                         Rel{"hosts", {"ip"}, {"domain", "url"}},
                         Rel{"registered_by", {"domain"}, {"person", "organization", "email"}},
                         Rel{"communicates_with", {"ip", "hash"}, {"ip", "domain"}},
                         Rel{"mentions", {"url"}, {"domain", "email", "person"}},
                         Rel{"same_as", {"person", "organization"}, {"person", "organization"}},
                         Rel{"subdomain_of", {"domain"}, {"domain"}},
                         Rel{"signed_by", {"hash"}, {"organization"}}}) {
      relations.push_back(Row{{"name", r.name}, {"from", names(r.from)}, {"to", names(r.to)}});
    }
    return JsonReply(Row{{"version", "3"},
                         {"entityTypes", names({"domain", "ip", "email", "url", "hash", "asn",
                                                "person", "organization"})},
                         {"relations", std::move(relations)}});
  };
}

}  // namespace drova::sandbox
