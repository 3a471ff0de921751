// The intel module: the search job, investigations, entities and their
// relations, the entity model.

#include "handler.h"

#include <algorithm>
#include <initializer_list>

#include "rng.h"

namespace drova::sandbox {

namespace {

using SV = std::string_view;

}  // namespace

// Fills the action table that maps a name to its handler. The handlers capture nothing, so
// whatever a call needs reaches them through its Ctx.
void addIntel(Handlers& h) {
  h["intel.search.run"] = [](Ctx& c) {
    std::string id = c.text("id");
    // One action serves both halves of a search: without an id it starts a job from the call's
    // parameters, with one it polls that job, and a poll that yields nothing becomes a 404.
    if (id.empty()) return JsonReply(c.jobs.Start(c.call.params));
    std::optional<Row> state = c.jobs.Poll(id);
    if (!state) return EnvelopeReply(404, "JOB_NOT_FOUND", "no search job " + id);
    return JsonReply(*state);
  };
  h["intel.investigation.getMany"] = [](Ctx& c) {
    Rows rows = c.eq(c.data.Table("investigations"), "status", "status");
    // Closed rows are dropped only when the caller named no status and did not set includeClosed.
    // A request for status "closed" skips this step, which would otherwise empty its result.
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
        // The first bad id refuses the whole call, before c.created() is reached. Only the shape
        // is tested: a well-formed id of an unknown entity is accepted here and later skipped by
        // InvestigationEntities.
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
    return c.list(c.data.InvestigationEntities(*r));
  };
  h["intel.entity.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("entities", "id", "entity", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["intel.entity.getMany"] = [](Ctx& c) {
    return c.list(c.eq(c.data.Table("entities"), "type", "type"));
  };
  h["intel.entity.getRelated"] = [](Ctx& c) {
    Reply fail;
    const Row* e = c.lookup("entities", "entityId", "entity", fail);
    if (!e) return fail;
    int depth = 1;
    if (const json::Value* d = c.param("depth")) {
      // The range is tested on the number before the cast cuts it, so 2.7 would pass and become 2.
      // The limit keeps replies small: an entity has at most 4 edges, so three hops give at most 4
      // + 16 + 64 = 84 rows.
      if (d->asNumber() < 1 || d->asNumber() > 3) {
        return ValidationPage("The 'depth' field must be between 1 and 3.");
      }
      depth = static_cast<int>(d->asNumber());
    }
    Rows rows = c.data.Related(*e, depth);
    // An absent or empty list means no filter. Filtering comes after the walk, so a second-hop
    // edge can stay although the first-hop edge leading to it is dropped. Related() sets
    // "relation" on each row, so At() finds it.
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
    // An initializer_list does not own its elements, so a Rel must not be kept beyond the loop
    // that lists it.
    struct Rel {
      SV name;
      std::initializer_list<SV> from, to;
    };
    // Each entry runs from one of the first types to one of the second: "hosts" leads from an ip
    // to a domain or url. Related() draws its names from kRelations instead, so a new relation has
    // to be added in both places.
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
