/*
 * Builds the sample tables in memory from one seed and answers lookups on them. Each seeded maker
 * hashes its own label with the seed into a private Rng, so extra draws in one maker do not
 * disturb the random stream of another; a table that copies ids or fields from a changed parent
 * still changes with it. The constructor runs parents before children and then moves the results
 * into the map that Table() and Find() read. Inside a maker the order of draws decides the values,
 * so adding, removing or reordering one changes what follows it.
 */
#include "dataset.h"

#include <algorithm>

#include "rng.h"
#include "words.h"

namespace drova::sandbox {

namespace {

using namespace words;

// Draws 120 assets. They have no "org", because the monitor handlers add the session's workspace
// to their own copies.
Rows makeAssets(uint64_t seed) {
  Rng r(Hash("assets", seed));
  Rows rows;
  // Repeated entries act as weights: subdomain holds three of the eight slots, domain only one.
  // The status lists in this file work the same way.
  static constexpr SV kTypes[] = {"domain", "subdomain", "subdomain", "subdomain", "ip", "ip",
                                  "certificate", "bucket"};
  static constexpr SV kStatus[] = {"active", "active", "active", "active", "active", "inactive",
                                   "archived"};
  static constexpr SV kTags[] = {"prod", "staging", "external", "legacy", "pci", "marketing"};
  for (int i = 0; i < 120; ++i) {
    std::string type = pick(r, kTypes), name;
    // The name takes the shape its type calls for. Nothing prevents two assets from sharing a
    // name, so rows are told apart by _id.
    if (type == "domain") name = pick(r, kApexes);
    else if (type == "subdomain") name = host(r);
    else if (type == "ip") name = ipv4(r);
    else if (type == "certificate") name = "*." + pick(r, kApexes);
    else name = "s3://acme-" + pick(r, kBuckets);
    json::Array tags;
    // Tags are drawn independently, so an asset may have none or carry the same tag twice.
    for (int t = r.Range(0, 2); t > 0; --t) tags.emplace_back(pick(r, kTags));
    // Braced initializers are evaluated from left to right, so the order of the members is also
    // the order of the draws. Swapping two drawn members changes the data even though the row
    // looks the same.
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"name", name},
                       {"type", type},
                       {"status", pick(r, kStatus)},
                       {"createdAt", pastTime(r, 365)},
                       {"lastSeenAt", pastTime(r, 7)},
                       {"riskScore", r.Range(0, 100)},
                       {"owner", email(r)},
                       {"tags", std::move(tags)}});
  }
  return rows;
}

// Each detection copies the id, name and type of a random asset into a nested object, which
// monitor.assets.getOne later matches on. The assets must not be empty, since an index below their
// count is drawn.
Rows makeDetections(uint64_t seed, const Rows& assets) {
  Rng r(Hash("detections", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"open", "open", "open", "acknowledged", "resolved",
                                   "false_positive"};
  for (int i = 0; i < 80; ++i) {
    const Titled& d = kDetections[r.Below(std::size(kDetections))];
    const Row& asset = assets[r.Below(assets.size())];
    // Confidence is squeezed into the upper half of the scale: a Unit() of 0.3 gives 0.5 + 0.15 =
    // 0.65.
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"title", d.title},
                       {"category", d.category},
                       {"severity", pick(r, kSeverities)},
                       {"status", pick(r, kStatus)},
                       {"asset", Row{{"_id", idOf(asset)},
                                     {"name", textOf(asset, "name")},
                                     {"type", textOf(asset, "type")}}},
                       {"detectedAt", pastTime(r, 60)},
                       {"confidence", round2(0.5 + r.Unit() / 2)}});
  }
  return rows;
}

// Draws 25 incidents that refer to detections by id, so the detections must exist and not be
// empty.
Rows makeIncidents(uint64_t seed, const Rows& detections) {
  Rng r(Hash("incidents", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"open", "investigating", "contained", "closed", "closed"};
  for (int i = 0; i < 25; ++i) {
    // The status is drawn ahead of the row because it decides below whether there is a closing
    // time.
    std::string status = pick(r, kStatus);
    int64_t opened = kEpoch - r.Range(kDay, 120 * kDay);
    json::Array det;
    // The picks are independent, so one detection can be listed twice in an incident.
    for (int k = r.Range(1, 4); k > 0; --k) det.emplace_back(idOf(detections[r.Below(detections.size())]));
    Row row{{"_id", r.Hex(24)},
            {"title", pick(r, kIncidents)},
            {"severity", pick(r, kSeverities)},
            {"status", status},
            {"assignee", email(r)},
            {"openedAt", IsoTime(opened)},
            {"detectionIds", std::move(det)}};
    // Only closed incidents get closedAt, at least an hour after opening.
    // monitor.incidents.getStats relies on the member being absent from the others when it works
    // out the mean.
    if (status == "closed") row["closedAt"] = IsoTime(opened + r.Range(3600, 20 * kDay));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Makes one row for each name in kCharacters; schedules and, through them, runs refer to these
// rows by id.
Rows makeCharacters(uint64_t seed) {
  Rng r(Hash("characters", seed));
  Rows rows;
  for (SV name : kCharacters) {
    json::Array seeds;
    int n = r.Range(2, 9);
    // The first seed is an apex domain and the rest are hosts. The loop adds exactly n seeds,
    // which keeps seedCount equal to the length of the list.
    for (int k = 0; k < n; ++k) seeds.emplace_back(k == 0 ? pick(r, kApexes) : host(r));
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"name", name},
                       {"seedCount", n},
                       {"seeds", std::move(seeds)},
                       {"updatedAt", pastTime(r, 90)}});
  }
  return rows;
}

// Uses no seed, so the table is the same in every dataset. The rows have no _id, and other tables
// name a step by its name.
Rows makeSteps() {
  Rows rows;
  for (const StepDef& s : kSteps) {
    rows.push_back(Row{{"name", s.name},
                       {"category", s.category},
                       {"provider", s.provider},
                       {"description", s.description}});
  }
  return rows;
}

Rows makeFlows(uint64_t seed) {
  Rng r(Hash("flows", seed));
  Rows rows;
  for (SV name : kFlows) {
    json::Array steps;
    int n = r.Range(2, 7);
    // Steps are stored by name and drawn independently, so a flow can run the same step more than
    // once. stepCount is the length of this list, repeats included.
    for (int k = 0; k < n; ++k) steps.emplace_back(kSteps[r.Below(std::size(kSteps))].name);
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"name", name},
                       {"stepCount", n},
                       {"steps", std::move(steps)},
                       {"enabled", r.Chance(0.8)},
                       {"createdBy", email(r)},
                       {"updatedAt", pastTime(r, 120)}});
  }
  return rows;
}

Rows makeProviders(uint64_t seed) {
  Rng r(Hash("providers", seed));
  Rows rows;
  for (const ProviderDef& p : kProviders) {
    // These two providers are marked as not configured, whatever the seed.
    bool configured = p.name != "appfeed" && p.name != "codesearch";
    // Chance() is drawn only for configured providers. Changing which ones are configured
    // therefore shifts the ids drawn afterwards, and with them the Quota() figures, which are
    // derived from the provider's id.
    std::string status = !configured ? "unconfigured" : r.Chance(0.2) ? "degraded" : "ok";
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"name", p.name},
                       {"kind", p.kind},
                       {"configured", configured},
                       {"status", status},
                       {"endpoint", "https://" + std::string(p.name) + ".example.net/v2"}});
  }
  return rows;
}

// Draws 15 schedules that point to characters, flows and assets by id. All three tables must be
// filled first.
Rows makeSchedules(uint64_t seed, const Rows& characters, const Rows& flows, const Rows& assets) {
  Rng r(Hash("schedules", seed));
  Rows rows;
  static constexpr SV kFrequency[] = {"ONCE", "DAILY", "DAILY", "WEEKLY", "WEEKLY", "MONTHLY"};
  for (int i = 0; i < 15; ++i) {
    std::string freq = pick(r, kFrequency);
    json::Array flow_ids, asset_ids;
    // A schedule has at least one flow but may have no assets. Both lists can hold the same id
    // twice.
    for (int k = r.Range(1, 3); k > 0; --k) flow_ids.emplace_back(idOf(flows[r.Below(flows.size())]));
    for (int k = r.Range(0, 3); k > 0; --k) asset_ids.emplace_back(idOf(assets[r.Below(assets.size())]));
    int64_t last = kEpoch - r.Range(3600, 30 * kDay);
    // The 30-day step covers MONTHLY and also ONCE, where it goes unused because nextRunAt is
    // null. A DAILY schedule last run 3600 seconds before kEpoch is next due 23 hours after it.
    int64_t step = freq == "DAILY" ? kDay : freq == "WEEKLY" ? 7 * kDay : 30 * kDay;
    Row row{{"_id", r.Hex(24)},
            {"characterId", idOf(characters[r.Below(characters.size())])},
            {"frequency", freq},
            {"flowIds", std::move(flow_ids)},
            {"assetIds", std::move(asset_ids)},
            {"bypassCache", r.Chance(0.2)},
            {"lastRunAt", IsoTime(last)},
            {"createdAt", IsoTime(last - r.Range(kDay, 200 * kDay))}};
    // A one-off schedule that has run has nothing coming.
    row["nextRunAt"] = freq == "ONCE" ? json::Value() : json::Value(IsoTime(last + step));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Draws 40 runs, each tied to a random schedule. The character and flow ids are copied from it, so
// Findings() and Logs() need only the run row and never look up the schedule.
Rows makeRuns(uint64_t seed, const Rows& schedules) {
  Rng r(Hash("runs", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"completed", "completed", "completed", "completed", "running",
                                   "failed", "queued", "cancelled"};
  for (int i = 0; i < 40; ++i) {
    const Row& sched = schedules[r.Below(schedules.size())];
    std::string status = pick(r, kStatus);
    int64_t started = kEpoch - r.Range(600, 60 * kDay);
    // Completed runs have up to 180 findings and running ones up to 40 so far; other states have
    // none. Findings() later makes exactly this many rows, so the count and the list agree.
    int findings = status == "completed" ? r.Range(0, 180) : status == "running" ? r.Range(0, 40) : 0;
    Row row{{"_id", r.Hex(24)},
            {"status", status},
            {"characterId", textOf(sched, "characterId")},
            {"scheduleId", idOf(sched)},
            {"flowIds", *At(sched, "flowIds")},
            {"startedAt", IsoTime(started)},
            {"findingCount", findings}};
    // Only runs that have ended get a finishing time; running and queued ones lack the member
    // altogether.
    if (status == "completed" || status == "failed" || status == "cancelled") {
      row["finishedAt"] = IsoTime(started + r.Range(120, 4 * 3600));
    }
    if (status == "failed") row["error"] = "provider netscan timed out after 3 retries";
    rows.push_back(std::move(row));
  }
  return rows;
}

// Subject and body are stored as written, placeholders included; notify.template.render fills them
// in on each call.
Rows makeTemplates(uint64_t seed) {
  Rng r(Hash("templates", seed));
  Rows rows;
  for (const TemplateDef& t : kTemplates) {
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"name", t.name},
                       {"channel", t.channel},
                       {"subject", t.subject},
                       {"body", t.body},
                       {"updatedAt", pastTime(r, 200)}});
  }
  return rows;
}

// Like the steps, the channels depend on no seed and carry no _id.
Rows makeChannels() {
  Rows rows;
  for (const ChannelDef& c : kChannels) {
    rows.push_back(Row{{"name", c.name}, {"kind", c.kind}, {"target", c.target},
                       {"verified", c.verified}});
  }
  return rows;
}

Rows makeTriggers(uint64_t seed, const Rows& templates) {
  Rng r(Hash("triggers", seed));
  Rows rows;
  static constexpr SV kNames[] = {"Critical detection", "New subdomain", "Incident opened",
                                  "Incident closed",    "Discovery done", "Discovery failed",
                                  "New asset",          "Critical finding", "Escalation",
                                  "Weekly digest"};
  // Gives one trigger per name. Events are dealt out by position and start again from the first
  // once i passes the end of kEvents, so reordering kNames changes which event a name gets.
  for (size_t i = 0; i < std::size(kNames); ++i) {
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"name", kNames[i]},
                       {"event", kEvents[i % std::size(kEvents)]},
                       {"channel", pick(r, kChannelKinds)},
                       {"enabled", r.Chance(0.75)},
                       {"templateId", idOf(templates[r.Below(templates.size())])},
                       {"minSeverity", pick(r, kSeverities)}});
  }
  return rows;
}

Rows makeDeliveries(uint64_t seed) {
  Rng r(Hash("deliveries", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"delivered", "delivered", "delivered", "delivered", "sent",
                                   "queued", "failed"};
  static constexpr SV kErrors[] = {"mailbox unavailable (550)", "webhook answered 502",
                                   "rate limited by the provider", "invalid phone number"};
  for (int i = 0; i < 100; ++i) {
    // The row stores the channel's kind, not its name, so filters and the byChannel counts work on
    // kinds.
    const ChannelDef& c = kChannels[r.Below(std::size(kChannels))];
    std::string status = pick(r, kStatus);
    Row row{{"_id", r.Hex(24)},
            {"channel", c.kind},
            {"recipient", c.target},
            {"status", status},
            {"sentAt", pastTime(r, 30)}};
    // Only failed deliveries carry an error; the others have no such member.
    if (status == "failed") {
      row["error"] = Row{{"code", "DELIVERY_FAILED"}, {"message", pick(r, kErrors)}};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Draws 60 firings. The event is copied from the trigger and so agrees with it, while the delivery
// and the status are drawn on their own. The rows have no _id and are found through triggerId.
Rows makeFirings(uint64_t seed, const Rows& triggers, const Rows& deliveries) {
  Rng r(Hash("firings", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"delivered", "delivered", "delivered", "failed", "suppressed"};
  for (int i = 0; i < 60; ++i) {
    const Row& t = triggers[r.Below(triggers.size())];
    rows.push_back(Row{{"triggerId", idOf(t)},
                       {"firedAt", pastTime(r, 30)},
                       {"event", textOf(t, "event")},
                       {"deliveryId", idOf(deliveries[r.Below(deliveries.size())])},
                       {"status", pick(r, kStatus)}});
  }
  return rows;
}

// Gives a value in the form its type calls for. The last branch has no test: it serves
// organizations and would also catch a type added to kEntityTypes without a branch here.
std::string entityValue(Rng& r, SV type) {
  if (type == "domain") return r.Chance(0.5) ? host(r) : lookalike(r, "acme") + pick(r, kTlds);
  if (type == "ip") return ipv4(r);
  if (type == "email") return email(r);
  if (type == "url") return "https://" + host(r) + pick(r, kUrlPaths);
  if (type == "hash") return r.Hex(64);
  if (type == "asn") return "AS" + std::to_string(r.Range(1000, 65000));
  if (type == "person") {
    static constexpr SV kNames[] = {"J. Doe", "M. Rossi", "A. Novak", "K. Tanaka", "L. Silva"};
    return pick(r, kNames);
  }
  static constexpr SV kOrgs[] = {"Bulletproof Hosting Ltd", "Registrar Privacy Inc",
                                 "Example Telecom", "Cloudy VPS GmbH"};
  return pick(r, kOrgs);
}

Rows makeEntities(uint64_t seed) {
  Rng r(Hash("entities", seed));
  Rows rows;
  for (int i = 0; i < 200; ++i) {
    std::string type = pick(r, kEntityTypes);
    // First seen is at least 30 days before kEpoch and last seen at most 29 days after that, so
    // lastSeen always stays at least a day before kEpoch. Widening one range means checking the
    // other.
    int64_t first = kEpoch - r.Range(30 * kDay, 400 * kDay);
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"type", type},
                       {"value", entityValue(r, type)},
                       {"score", round2(r.Unit())},
                       {"firstSeen", IsoTime(first)},
                       {"lastSeen", IsoTime(first + r.Range(kDay, 29 * kDay))}});
  }
  return rows;
}

// Draws 15 investigations over existing entities, which must not be empty.
Rows makeInvestigations(uint64_t seed, const Rows& entities) {
  Rng r(Hash("investigations", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"open", "active", "active", "closed"};
  for (int i = 0; i < 15; ++i) {
    json::Array ids;
    // An entity can be drawn twice; InvestigationEntities() then lists it twice.
    for (int k = r.Range(3, 8); k > 0; --k) ids.emplace_back(idOf(entities[r.Below(entities.size())]));
    // Kept in a variable because the summary repeats the title; a second draw could give a
    // different one.
    std::string title = pick(r, kInvestigations);
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"title", title},
                       {"status", pick(r, kStatus)},
                       {"owner", email(r)},
                       {"summary", "Collected while looking into: " + title + "."},
                       {"entityIds", std::move(ids)},
                       {"createdAt", pastTime(r, 200)},
                       {"updatedAt", pastTime(r, 20)}});
  }
  return rows;
}

// Table() returns a reference, so an unknown name needs an empty object that outlives the call.
const Rows kNoRows;

}  // namespace

Dataset::Dataset(uint64_t seed) : seed_(seed) {
  // Tables that others draw from are held in locals until their children are built. Schedules, for
  // instance, need characters, flows and assets. Children copy ids and fields rather than
  // pointers, so moving the parents afterwards breaks no link.
  Rows assets = makeAssets(seed);
  Rows detections = makeDetections(seed, assets);
  Rows characters = makeCharacters(seed);
  Rows flows = makeFlows(seed);
  Rows schedules = makeSchedules(seed, characters, flows, assets);
  Rows templates = makeTemplates(seed);
  Rows triggers = makeTriggers(seed, templates);
  Rows deliveries = makeDeliveries(seed);
  Rows entities = makeEntities(seed);
  // These four still read detections, schedules, triggers, deliveries and entities, so they must
  // come before the moves below. A maker given a moved-from parent could find no rows to draw
  // from.
  tables_["incidents"] = makeIncidents(seed, detections);
  tables_["runs"] = makeRuns(seed, schedules);
  tables_["firings"] = makeFirings(seed, triggers, deliveries);
  tables_["investigations"] = makeInvestigations(seed, entities);
  tables_["steps"] = makeSteps();
  tables_["providers"] = makeProviders(seed);
  tables_["channels"] = makeChannels();
  tables_["assets"] = std::move(assets);
  tables_["detections"] = std::move(detections);
  tables_["characters"] = std::move(characters);
  tables_["flows"] = std::move(flows);
  tables_["schedules"] = std::move(schedules);
  tables_["templates"] = std::move(templates);
  tables_["triggers"] = std::move(triggers);
  tables_["deliveries"] = std::move(deliveries);
  tables_["entities"] = std::move(entities);
}

// The reference points into the dataset, and no method changes the tables after construction. The
// map's transparent comparison lets find() take the string_view without building a string.
const Rows& Dataset::Table(std::string_view name) const {
  auto it = tables_.find(name);
  return it == tables_.end() ? kNoRows : it->second;
}

// Scans the table row by row, so the cost grows with its size. An unknown table behaves like an
// empty one and gives nullptr. The pointer belongs to the dataset and must not outlive it.
const Row* Dataset::Find(std::string_view table, std::string_view id) const {
  for (const Row& row : Table(table)) {
    if (idOf(row) == id) return &row;
  }
  return nullptr;
}

// Depends only on the seed and n, so a repeated session gets the same ids in the same order. The
// caller has to pass a new n for each thing created.
std::string Dataset::NewId(uint64_t n) const {
  Rng r(Hash("created", seed_ + n));
  return r.Hex(24);
}

// Upper-case digits are refused, so an id must be given in the same case as it was issued.
bool IsId(std::string_view text) {
  if (text.size() != 24) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Returns a pointer into the row, valid only as long as the row is. A missing key, or a middle
// part that is not an object, gives nullptr. A member that is present but null, such as nextRunAt
// of a one-off schedule, still gives a pointer.
const json::Value* At(const Row& row, std::string_view path) {
  const Row* obj = &row;
  while (true) {
    // For "asset.name" the first round takes "asset", steps into that object and leaves "name";
    // the second finds no dot and returns the value. A key that itself contains a dot cannot be
    // reached.
    size_t dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    auto it = obj->find(key);
    if (it == obj->end()) return nullptr;
    if (dot == std::string_view::npos) return &it->second;
    if (!it->second.isObject()) return nullptr;
    obj = &it->second.asObject();
    path = path.substr(dot + 1);
  }
}

}  // namespace drova::sandbox
