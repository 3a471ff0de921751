// The rows that belong to a parent row, drawn on demand from the parent's id.

#include <algorithm>
#include <cctype>

#include "dataset.h"
#include "rng.h"
#include "words.h"

namespace drova::sandbox {

using namespace words;

// Seeds a generator from the run's id, so asking again gives the same findings without storing
// them. Logs() hashes the same id, and the differing constant keeps the two streams apart.
Rows Dataset::Findings(const Row& run) const {
  Rng r(Hash(idOf(run), seed_ ^ 0xf1));
  static constexpr SV kCategories[] = {"subdomain", "subdomain", "ip", "certificate", "url",
                                       "leak", "port", "typosquat"};
  const json::Value* count = At(run, "findingCount");
  const json::Value* flows = At(run, "flowIds");
  // A missing or non-numeric count is taken as zero and gives an empty list.
  size_t n = count && count->isNumber() ? static_cast<size_t>(count->asNumber()) : 0;
  Rows rows;
  for (size_t i = 0; i < n; ++i) {
    // "host" is the starting type, kept by subdomain and by the lookalike names of the final
    // branch. The other branches replace it together with the value.
    std::string category = pick(r, kCategories), type = "host", value;
    if (category == "subdomain") value = host(r);
    else if (category == "ip") { value = ipv4(r); type = "ip"; }
    else if (category == "certificate") { value = "*." + pick(r, kApexes); type = "certificate"; }
    else if (category == "url") { value = "https://" + host(r) + pick(r, kUrlPaths); type = "url"; }
    else if (category == "leak") { value = email(r); type = "email"; }
    else if (category == "port") {
      static constexpr int kPorts[] = {21, 22, 3389, 5432, 8080, 9200};
      value = ipv4(r) + ":" + std::to_string(kPorts[r.Below(std::size(kPorts))]);
      type = "service";
    }
    else value = lookalike(r, "acme") + pick(r, kTlds);
    std::string flow_id;
    // A run without flows makes no draw here and leaves the flow id empty; the check also keeps an
    // index from being drawn out of an empty list.
    if (flows && flows->isArray() && !flows->asArray().empty()) {
      const json::Array& f = flows->asArray();
      const json::Value& id = f[r.Below(f.size())];
      if (id.isString()) flow_id = id.asString();
    }
    const StepDef& step = kSteps[r.Below(std::size(kSteps))];
    // Confidence starts at 0.4: a Unit() of 0.5 gives 0.4 + 0.3 = 0.7.
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"hash", r.Hex(40)},
                       {"category", category},
                       {"discoveryId", idOf(run)},
                       {"data", Row{{"type", type}, {"value", value}}},
                       {"scoring", Row{{"priority", r.Range(1, 5)},
                                       {"confidence", round2(0.4 + 0.6 * r.Unit())}}},
                       {"src", Row{{"flowId", flow_id},
                                   {"step", step.name},
                                   {"provider", step.provider}}},
                       {"foundAt", pastTime(r, 60)}});
  }
  return rows;
}

// Draws a run's log from its id alone, so it is the same on each call. The times do not come from
// the run's startedAt.
Rows Dataset::Logs(const Row& run) const {
  Rng r(Hash(idOf(run), seed_ ^ 0x10));
  static constexpr SV kLevels[] = {"info", "info", "info", "debug", "debug", "warn", "error"};
  const json::Value* flows = At(run, "flowIds");
  Rows rows;
  // The start lies at least a day before kEpoch. With at most 35 lines and 90 seconds between them
  // the log spans no more than 3150 seconds, so it ends before kEpoch.
  int64_t t = kEpoch - r.Range(kDay, 30 * kDay);
  int n = r.Range(15, 35);
  for (int i = 0; i < n; ++i) {
    std::string level = pick(r, kLevels);
    const StepDef& step = kSteps[r.Below(std::size(kSteps))];
    // Only the chosen branch draws: debug takes a host and info a result count, while warn and
    // error take nothing. Changing a message's draws shifts the lines after it.
    std::string msg = level == "error"  ? "step failed: upstream answered 503"
                      : level == "warn" ? "rate limited by " + std::string(step.provider) +
                                              ", backing off"
                      : level == "debug"
                          ? "cache hit for " + host(r)
                          : "step finished with " + std::to_string(r.Range(0, 40)) + " results";
    std::string flow_id;
    if (flows && flows->isArray() && !flows->asArray().empty()) {
      const json::Value& id = flows->asArray()[r.Below(flows->asArray().size())];
      if (id.isString()) flow_id = id.asString();
    }
    // Each line moves the clock on by at least a second, so the rows are already in time order and
    // need no sorting.
    t += r.Range(1, 90);
    rows.push_back(Row{{"time", IsoTime(t)},
                       {"level", level},
                       {"flowId", flow_id},
                       {"step", step.name},
                       {"message", msg}});
  }
  return rows;
}

// Gives one row per period, day and month, drawn from the provider's id. "used" is drawn up to the
// limit, so it never exceeds it.
Rows Dataset::Quota(const Row& provider) const {
  Rng r(Hash(idOf(provider), seed_ ^ 0x40));
  Rows rows;
  struct Period {
    SV name;
    int limit;
    int64_t reset;
  };
  static constexpr Period kPeriods[] = {{"day", 5000, kDay}, {"month", 100000, 30 * kDay}};
  for (const Period& p : kPeriods) {
    rows.push_back(Row{{"provider", textOf(provider, "name")},
                       {"period", p.name},
                       {"used", r.Range(0, p.limit)},
                       {"limit", p.limit},
                       {"resetsAt", IsoTime(kEpoch + r.Range(600, static_cast<int>(p.reset)))}});
  }
  return rows;
}

// Walks outward level by level, so rows come nearest first. Nothing tracks visited entities: one
// reached twice is expanded twice, and only the depth ends the walk. Three edges on the first hop
// whose targets have two each give 3 + 6 = 9 rows. A depth below 1 gives none.
Rows Dataset::Related(const Row& entity, int depth) const {
  const Rows& all = Table("entities");
  Rows rows;
  // Each hop fans out from the targets of the hop before it.
  std::vector<const Row*> frontier = {&entity};
  for (int hop = 1; hop <= depth; ++hop) {
    std::vector<const Row*> next;
    for (const Row* from : frontier) {
      // Seeding from the source entity gives it the same edges wherever the walk began. A walk of
      // depth 2 therefore opens with exactly the rows of depth 1.
      Rng r(Hash(idOf(*from), seed_ ^ 0x77));
      for (int k = r.Range(2, 4); k > 0; --k) {
        const Row& to = all[r.Below(all.size())];
        rows.push_back(Row{{"relation", pick(r, kRelations)},
                           {"source", idOf(*from)},
                           {"target", Row{{"_id", idOf(to)},
                                          {"type", textOf(to, "type")},
                                          {"value", textOf(to, "value")}}},
                           {"hops", hop},
                           {"firstSeen", pastTime(r, 300)}});
        // The pointer stays valid for the next hop because it refers to the stored table, not to
        // the rows built here.
        next.push_back(&to);
      }
    }
    frontier = std::move(next);
  }
  return rows;
}

Rows Dataset::InvestigationEntities(const Row& investigation) const {
  Rng r(Hash(idOf(investigation), seed_ ^ 0x55));
  Rows rows;
  const json::Value* ids = At(investigation, "entityIds");
  // An investigation without a list of ids has no entities; that is an empty result, not an error.
  if (!ids || !ids->isArray()) return rows;
  for (const json::Value& id : ids->asArray()) {
    // Ids that are not strings or match no entity are left out without notice, so the result can
    // be shorter than the list. The rest keep their order.
    if (!id.isString()) continue;
    const Row* e = Find("entities", id.asString());
    if (!e) continue;
    rows.push_back(Row{{"_id", idOf(*e)},
                       {"type", textOf(*e, "type")},
                       {"value", textOf(*e, "value")},
                       {"addedBy", email(r)},
                       {"addedAt", pastTime(r, 20)}});
  }
  return rows;
}

Rows Dataset::SearchResults(std::string_view query) const {
  // The search term shapes the values found, as a real search would.
  std::string term;
  for (char c : query) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Keeps letters, digits and hyphens in lower case and drops the rest, stopping at 20
    // characters. "Acme Corp!" becomes "acmecorp", so both spellings hash alike and give the same
    // results.
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-') term.push_back(l);
    if (term.size() >= 20) break;
  }
  // A query with nothing usable in it, such as "!!!", falls back to this term rather than building
  // names around an empty one.
  if (term.empty()) term = "acme";
  Rng r(Hash(term, seed_ ^ 0x5e));
  static constexpr SV kTypes[] = {"domain", "domain", "domain", "ip", "email", "url", "hash",
                                  "certificate"};
  Rows rows;
  for (int i = 0; i < 30; ++i) {
    std::string type = pick(r, kTypes);
    // Built for every row, although ip and hash rows do not use it. Moving it into the branches
    // that do would change the draws and so the results of every query.
    std::string domain = (r.Chance(0.4) ? lookalike(r, term) : term) + pick(r, kLookalikeSuffixes) +
                         pick(r, kTlds);
    std::string value = type == "domain"        ? domain
                        : type == "ip"          ? ipv4(r)
                        : type == "email"       ? "support@" + domain
                        : type == "url"         ? "https://" + domain + pick(r, kUrlPaths)
                        : type == "hash"        ? r.Hex(64)
                                                : "*." + domain;
    rows.push_back(Row{{"type", type},
                       {"value", value},
                       {"score", round2(0.2 + 0.8 * r.Unit())},
                       {"source", pick(r, kSources)},
                       {"firstSeen", pastTime(r, 180)}});
  }
  // Scores are rounded, so ties are likely; the stable sort keeps tied rows in the order they were
  // drawn, where std::sort promises none. Each row was given a "score" above, so At() finds it.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return At(a, "score")->asNumber() > At(b, "score")->asNumber();
  });
  return rows;
}

}  // namespace drova::sandbox
