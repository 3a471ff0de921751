// The discovery module: runs with their findings and logs, flows, steps,
// providers, schedules, characters.

#include "handler.h"

#include <algorithm>

#include "rng.h"

namespace drova::sandbox {

namespace {

using SV = std::string_view;

// Ordered from least to most severe; getLogs uses the position as the rank.
const std::vector<std::string> kLevels = {"debug", "info", "warn", "error"};

}  // namespace

void addDiscovery(Handlers& h) {
  h["discovery.discovery.getMany"] = [](Ctx& c) {
    // The filters are chained: status is applied to the rows that the characterId filter left.
    Rows rows = c.eq(c.data.Table("runs"), "characterId", "characterId");
    return c.list(c.eq(std::move(rows), "status", "status"));
  };
  h["discovery.discovery.getOne"] = [](Ctx& c) {
    Reply fail;
    // When lookup gives null, the reply to send is in fail; the handlers below use the same
    // pattern.
    const Row* r = c.lookup("runs", "discoveryId", "discovery", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.schedule.forceRun"] = [](Ctx& c) {
    Reply fail;
    const Row* s = c.lookup("schedules", "scheduleId", "schedule", fail);
    if (!s) return fail;
    // Called only once the schedule is found. The handler just acknowledges the run and adds no
    // row to the runs table.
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
    return c.list(c.eq(c.data.Findings(*r), "category", "category"));
  };
  h["discovery.discovery.getStats"] = [](Ctx& c) {
    // Holds either the one run asked for or the whole table, so a single counting loop serves both
    // cases.
    Rows runs;
    if (!c.text("discoveryId").empty()) {
      Reply fail;
      const Row* r = c.lookup("runs", "discoveryId", "discovery", fail);
      if (!r) return fail;
      runs.push_back(*r);
    } else {
      runs = c.data.Table("runs");
    }
    Row by_status, by_category, by_priority;
    size_t findings = 0;
    for (const Row& run : runs) {
      tally(by_status, textAt(run, "status"));
      for (const Row& f : c.data.Findings(run)) {
        ++findings;
        tally(by_category, textAt(f, "category"));
        // The pointer from At is used unchecked, so each finding must carry a numeric
        // scoring.priority. The prefix makes keys such as "p2".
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
    Rows rows = c.data.Logs(*r);
    std::string level = c.text("level");
    if (!level.empty()) {
      // The level is a threshold: warn shows warnings and errors.
      auto rank = [](const std::string& l) {
        // Gives debug 0, info 1, warn 2 and error 3; a name not in the list gives 4, the size of
        // the list.
        return std::find(kLevels.begin(), kLevels.end(), l) - kLevels.begin();
      };
      // Without this check an unknown threshold would rank 4 and silently drop each row with a
      // listed level. The cast matches the signed iterator difference.
      if (rank(level) == static_cast<std::ptrdiff_t>(kLevels.size())) {
        return ValidationPage("The 'level' field must be one of: debug, info, warn, error.");
      }
      // With warn (2), rows at debug (0) and info (1) are erased, while warn and error stay.
      std::erase_if(rows, [&](const Row& row) { return rank(textAt(row, "level")) < rank(level); });
    }
    return c.list(std::move(rows));
  };
  h["discovery.flow.getFlows"] = [](Ctx& c) {
    Rows rows = c.data.Table("flows");
    // Both sides are lowercased, and the text may match anywhere in the flow's name.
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
  // Shared by createFlow and validateFlow, which capture it by copy: it is local to addDiscovery
  // and would be gone by the time a handler runs if captured by reference. It appends to errors
  // and leaves it to the caller to reject or report.
  auto checkSteps = [](const json::Value* steps, std::vector<std::string>& errors,
                       const Dataset& data) {
    if (!steps || !steps->isArray() || steps->asArray().empty()) {
      errors.push_back("a flow needs at least one step");
      return;
    }
    for (const json::Value& s : steps->asArray()) {
      // A step may be a bare name or an object with a name; anything else yields an empty name,
      // which is looked up like the others.
      std::string name = s.isString() ? s.asString()
                         : s.isObject() ? textAt(s.asObject(), "name")
                                        : std::string();
      // Table is called twice, so it has to return a reference to one stored table; begin and end
      // taken from two copies would not form a range.
      bool known = std::any_of(data.Table("steps").begin(), data.Table("steps").end(),
                               [&](const Row& r) { return textAt(r, "name") == name; });
      if (!known) errors.push_back("unknown step \"" + name + "\"");
    }
  };
  h["discovery.flow.createFlow"] = [checkSteps](Ctx& c) {
    // Used without a null check, which holds only while the manifest declares requestBody as a
    // required object, so that Answer rejects other calls first.
    const Row& body = c.param("requestBody")->asObject();
    if (textAt(body, "name").empty()) {
      return ValidationPage("The 'requestBody.name' field is required.");
    }
    std::vector<std::string> errors;
    checkSteps(At(body, "steps"), errors, c.data);
    // Only the first problem is reported here, whereas validateFlow returns the full list.
    if (!errors.empty()) return ValidationPage("requestBody.steps: " + errors.front() + ".");
    auto [id, now] = c.created();
    // The body is copied first and the server's fields are written over it, so a caller's own _id,
    // stepCount or timestamps do not survive. Only enabled keeps the caller's value.
    Row out = body;
    out["_id"] = id;
    // steps can be dereferenced here because checkSteps adds an error, and so ends the call above,
    // unless it is a non-empty array.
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
    // The changes go into a copy that is only sent back; the stored flow stays as it was, so a
    // later getFlow does not show them.
    Row out = *r;
    for (const auto& [k, v] : changes) {
      // A new _id among the changes is ignored, so the reply still names the flow that was looked
      // up.
      if (k != "_id") out[k] = v;
    }
    // Counted after the merge, so replacing two steps with three gives 3, and a stepCount sent by
    // the caller is overwritten whenever steps is an array.
    if (const json::Value* steps = At(out, "steps"); steps && steps->isArray()) {
      out["stepCount"] = count(steps->asArray().size());
    }
    // Only the time of the pair is used; the flow keeps its id.
    out["updatedAt"] = c.created().second;
    return JsonReply(out);
  };
  h["discovery.flow.deleteFlow"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("flows", "id", "flow", fail);
    if (!r) return fail;
    // Confirms the deletion without removing the row from the table.
    return JsonReply(Row{{"deleted", true}, {"_id", textAt(*r, "_id")}, {"name", textAt(*r, "name")}});
  };
  h["discovery.flow.validateFlow"] = [checkSteps](Ctx& c) {
    const Row& def = c.param("definition")->asObject();
    std::vector<std::string> errors, warnings;
    checkSteps(At(def, "steps"), errors, c.data);
    // The strict flag chooses the list: a missing name makes the flow invalid when strict, and
    // otherwise only adds a warning that leaves valid true.
    if (textAt(def, "name").empty()) {
      (c.flag("strict") ? errors : warnings).push_back("the flow has no name");
    }
    // Tests presence only, so an empty description passes, while an empty name above does not.
    if (!At(def, "description")) {
      (c.flag("strict") ? errors : warnings).push_back("the flow has no description");
    }
    // These are copies, so errors.empty() in the reply is still correct after e has been moved.
    json::Array e(errors.begin(), errors.end()), w(warnings.begin(), warnings.end());
    // Errors do not end this handler early, so steps may still be missing or not an array; the
    // count is then 0.
    const json::Value* steps = At(def, "steps");
    return JsonReply(Row{{"valid", errors.empty()},
                         {"errors", std::move(e)},
                         {"warnings", std::move(w)},
                         {"strict", c.flag("strict")},
                         {"stepCount", count(steps && steps->isArray() ? steps->asArray().size() : 0)}});
  };
  h["discovery.provider.getProviders"] = [](Ctx& c) { return c.list(c.data.Table("providers")); };
  h["discovery.provider.getProvider"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("providers", "id", "provider", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.provider.testProvider"] = [](Ctx& c) {
    Reply fail;
    const Row* p = c.lookup("providers", "id", "provider", fail);
    if (!p) return fail;
    // Read unchecked, so each provider row needs a boolean configured.
    bool configured = At(*p, "configured")->asBool();
    std::string sample = c.text("sample").empty() ? "acme-corp.com" : c.text("sample");
    // The seed depends only on the sample and the provider's id, not on the time or on earlier
    // calls.
    Rng r(Hash(sample, Hash(textAt(*p, "_id"), 3)));
    Row out{{"provider", textAt(*p, "name")}, {"sample", sample}, {"ok", configured}};
    if (configured) {
      // Latency is drawn before matches; another draw placed ahead of either would change the
      // figures for the same seed. A degraded provider only gets a higher upper limit, 4000
      // instead of 400.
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
      rows = c.data.Quota(*p);
    } else {
      for (const Row& p : c.data.Table("providers")) {
        // Kept in a named variable because insert needs both iterators from the same container.
        Rows q = c.data.Quota(p);
        rows.insert(rows.end(), q.begin(), q.end());
      }
    }
    return c.list(std::move(rows));
  };
  h["discovery.schedule.getSchedules"] = [](Ctx& c) {
    return c.list(c.eq(c.data.Table("schedules"), "characterId", "characterId"));
  };
  h["discovery.schedule.getSchedule"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("schedules", "id", "schedule", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.schedule.create"] = [](Ctx& c) {
    Reply fail;
    // The character must exist before anything else is checked; only its _id goes into the reply.
    const Row* ch = c.lookup("characters", "characterId", "character", fail);
    if (!ch) return fail;
    for (SV list : {SV("assetIds"), SV("flowIds")}) {
      const json::Value* ids = c.param(list);
      // Both lists may be left out; the reply then shows an empty array for them.
      if (!ids) continue;
      for (const json::Value& id : ids->asArray()) {
        if (!id.isString() || !IsId(id.asString())) {
          return ValidationPage("The " + quoted(list) + " field must hold 24-character hex ids.");
        }
      }
    }
    // Reached only after the ids have passed. The schedule is returned but not stored, and
    // nextRunAt is the same whatever the frequency.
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
    for (const Row& run : c.eq(c.data.Table("runs"), "scheduleId", "scheduleId")) {
      // Each history entry is a run cut down to five fields, with the run's own _id given as
      // discoveryId.
      rows.push_back(Row{{"scheduleId", textAt(run, "scheduleId")},
                         {"discoveryId", textAt(run, "_id")},
                         {"startedAt", textAt(run, "startedAt")},
                         {"status", textAt(run, "status")},
                         {"findingCount", *At(run, "findingCount")}});
    }
    // Newest first. The times are compared as text, which follows time order only while they share
    // one fixed-width format; runs with equal times come in no set order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return textAt(a, "startedAt") > textAt(b, "startedAt");
    });
    return c.list(std::move(rows));
  };
  h["discovery.character.getCharacters"] = [](Ctx& c) { return c.list(c.data.Table("characters")); };
  h["discovery.character.getCharacter"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("characters", "id", "character", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["discovery.flow.getSteps"] = [](Ctx& c) {
    return c.list(c.eq(c.data.Table("steps"), "category", "category"));
  };
}

}  // namespace drova::sandbox
