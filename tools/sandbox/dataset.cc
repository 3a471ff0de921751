#include "dataset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>

#include "rng.h"

namespace drova::sandbox {

namespace {

using SV = std::string_view;

constexpr int64_t kDay = 86400;

constexpr SV kApexes[] = {"acme-corp.com", "acme.io", "acme-shop.net", "acmecloud.dev",
                          "acme-status.com"};
constexpr SV kHostPrefixes[] = {"www",  "mail",   "vpn",    "api",    "dev",   "staging", "shop",
                                "login", "sso",   "cdn",    "git",    "jira",  "intranet",
                                "remote", "m",    "static", "status", "portal", "admin", "beta"};
constexpr SV kUrlPaths[] = {"/login", "/admin/", "/.git/config", "/api/v1/health", "/wp-login.php",
                            "/server-status", "/backup.zip", "/swagger.json"};
constexpr SV kBuckets[] = {"backups", "logs", "assets", "exports", "media", "build-cache"};
constexpr SV kPeople[] = {"ana.lima", "ben.okafor", "chen.wei", "dana.kowalski",
                          "eli.haddad", "farah.aziz", "gus.moreau", "hana.sato"};
constexpr SV kSeverities[] = {"critical", "high", "high", "medium", "medium", "medium", "low", "info"};

struct Titled {
  SV title;
  SV category;
};
constexpr Titled kDetections[] = {
    {"Exposed admin panel", "web"},
    {"Expired TLS certificate", "certificate"},
    {"SSH open to the internet", "network"},
    {"Credential leaked in paste", "leak"},
    {"Typosquat domain registered", "brand"},
    {"Outdated web server version", "web"},
    {"Dangling CNAME (subdomain takeover risk)", "dns"},
    {"Publicly listable storage bucket", "cloud"},
    {"Weak TLS cipher suites", "certificate"},
    {"DNS zone transfer allowed", "dns"},
    {"Git metadata exposed", "web"},
    {"RDP open to the internet", "network"},
};
constexpr SV kIncidents[] = {
    "Credential stuffing against the login portal",
    "Phishing kit imitating the ACME sign-in page",
    "Leaked API key in a public repository",
    "Ransom note found on a file share",
    "Suspicious OAuth app consent",
    "DNS hijack attempt on acme.io",
    "Data exposure through a public bucket",
    "Brand impersonation on social media",
    "Malware beacon from the build server",
    "Unauthorised certificate issued for *.acme.io",
};
constexpr SV kCharacters[] = {"ACME Corp",      "ACME Retail", "ACME Cloud Services",
                              "ACME Labs",      "ACME Payments", "ACME Logistics",
                              "ACME Health",    "ACME Media",  "ACME Energy", "ACME Ventures"};

struct StepDef {
  SV name, category, provider, description;
};
constexpr StepDef kSteps[] = {
    {"dns.resolve", "dns", "dnsarchive", "Resolve A, AAAA and CNAME records"},
    {"dns.bruteforce", "dns", "dnsarchive", "Guess subdomains from a word list"},
    {"pdns.expand", "dns", "dnsarchive", "Expand through passive DNS history"},
    {"ct.search", "certificates", "ctwatch", "Search certificate transparency logs"},
    {"tls.inspect", "certificates", "netscan", "Read certificate chains and cipher suites"},
    {"whois.lookup", "whois", "regwhois", "Look up domain registration"},
    {"whois.reverse", "whois", "regwhois", "Find domains by registrant"},
    {"asn.lookup", "network", "netscan", "Map addresses to autonomous systems"},
    {"port.scan", "network", "netscan", "Scan the top 100 TCP ports"},
    {"http.probe", "web", "netscan", "Fetch pages and record status and title"},
    {"tech.fingerprint", "web", "netscan", "Identify web technologies and versions"},
    {"screenshot.capture", "web", "netscan", "Capture a screenshot of each page"},
    {"paste.search", "leaks", "pastewatch", "Search paste sites for brand terms"},
    {"breach.lookup", "leaks", "leakindex", "Check addresses against breach corpora"},
    {"bucket.enum", "cloud", "netscan", "Guess storage bucket names"},
    {"typo.generate", "brand", "regwhois", "Generate look-alike domain names"},
    {"typo.resolve", "brand", "dnsarchive", "Resolve look-alike domains"},
    {"app.search", "brand", "appfeed", "Search app stores for brand apps"},
    {"code.search", "leaks", "codesearch", "Search public code for secrets"},
    {"mail.security", "dns", "dnsarchive", "Check SPF, DKIM and DMARC records"},
};

struct ProviderDef {
  SV name, kind;
};
constexpr ProviderDef kProviders[] = {
    {"dnsarchive", "dns"},     {"ctwatch", "certificates"}, {"netscan", "network"},
    {"pastewatch", "leaks"},   {"leakindex", "leaks"},      {"regwhois", "whois"},
    {"appfeed", "apps"},       {"codesearch", "code"},
};

constexpr SV kFlows[] = {"Subdomain enumeration",  "Certificate transparency sweep",
                         "Port scan (top 100)",    "Paste site monitor",
                         "Typosquat watch",        "Cloud bucket finder",
                         "WHOIS pivot",            "Passive DNS expansion",
                         "Web tech fingerprint",   "Leaked credential check",
                         "Brand mention search",   "Mobile app store watch"};

constexpr SV kEvents[] = {"detection.created",   "detection.escalated", "incident.opened",
                          "incident.closed",     "discovery.completed", "discovery.failed",
                          "asset.created",       "finding.critical"};
constexpr SV kChannelKinds[] = {"email", "slack", "sms", "webhook"};

struct ChannelDef {
  SV name, kind, target;
  bool verified;
};
constexpr ChannelDef kChannels[] = {
    {"ops-email", "email", "ops@acme-corp.com", true},
    {"secops-slack", "slack", "#secops-alerts", true},
    {"oncall-sms", "sms", "+1 555 0100", true},
    {"siem-webhook", "webhook", "https://siem.acme-corp.com/hooks/drova", false},
    {"exec-digest", "email", "exec-team@acme-corp.com", true},
};

struct TemplateDef {
  SV name, channel, subject, body;
};
constexpr TemplateDef kTemplates[] = {
    {"Critical detection alert", "email", "[{{severity}}] {{title}}",
     "A {{severity}} detection was raised on {{asset}}: {{title}}. Review it at {{link}}."},
    {"Daily digest", "email", "Your daily digest: {{count}} new detections",
     "{{count}} detections were raised in the last 24 hours. Open {{link}} for details."},
    {"Incident opened", "slack", "Incident opened: {{title}}",
     ":rotating_light: {{title}} ({{severity}}) was opened and assigned to {{assignee}}."},
    {"Discovery finished", "slack", "Discovery finished for {{character}}",
     "Discovery for {{character}} finished with {{count}} findings."},
    {"On-call page", "sms", "PAGE {{severity}}", "{{severity}}: {{title}} on {{asset}}"},
    {"SIEM event", "webhook", "{{event}}",
     "{\"event\":\"{{event}}\",\"title\":\"{{title}}\",\"severity\":\"{{severity}}\"}"},
    {"Weekly summary", "email", "Weekly summary: {{count}} open incidents",
     "There are {{count}} open incidents this week. See {{link}}."},
    {"New asset found", "slack", "New asset: {{asset}}",
     "Discovery found a new asset, {{asset}}. Confirm or dismiss it at {{link}}."},
};

constexpr SV kInvestigations[] = {
    "Look-alike domains targeting ACME Payments", "Credential dump mentioning acme.io",
    "Infrastructure behind the March phishing wave", "Exposed build artefacts",
    "Suspicious registrations by a known registrant", "Botnet traffic from partner ranges",
    "Impersonating mobile apps", "Leaked VPN configuration", "Certificate misissuance review",
    "Shadow IT cloud accounts"};
constexpr SV kEntityTypes[] = {"domain", "ip", "email", "url", "hash", "asn", "person",
                               "organization"};
constexpr SV kRelations[] = {"resolves_to", "hosts",    "registered_by", "communicates_with",
                             "mentions",    "same_as",  "subdomain_of",  "signed_by"};
constexpr SV kSources[] = {"passive-dns", "ct-logs", "paste-sites", "breach-corpus",
                           "whois-history", "sandbox-reports", "threat-feed"};
constexpr SV kLookalikeSuffixes[] = {"-login", "-secure", "-support", "-verify", "-account",
                                     "shop", "-mail", "-pay"};
constexpr SV kTlds[] = {".com", ".net", ".io", ".co", ".info", ".xyz", ".top"};

std::string pick(Rng& r, std::span<const SV> words) {
  return std::string(words[r.Below(words.size())]);
}

json::Value round2(double d) { return json::Value(std::round(d * 100) / 100); }

std::string host(Rng& r) { return pick(r, kHostPrefixes) + "." + pick(r, kApexes); }

std::string ipv4(Rng& r) {
  static constexpr SV kNets[] = {"192.0.2.", "198.51.100.", "203.0.113."};
  return pick(r, kNets) + std::to_string(r.Range(1, 254));
}

std::string email(Rng& r) { return pick(r, kPeople) + "@acme-corp.com"; }

std::string pastTime(Rng& r, int days) { return IsoTime(kEpoch - r.Range(0, days * 86400)); }

// lookalike mangles a name the way typosquatters do: a swapped, doubled or
// replaced letter.
std::string lookalike(Rng& r, std::string base) {
  if (base.size() < 3) return base + "-secure";
  size_t i = 1 + r.Below(base.size() - 2);
  switch (r.Below(3)) {
    case 0: std::swap(base[i], base[i - 1]); break;
    case 1: base.insert(i, 1, base[i]); break;
    default: base[i] = base[i] == 'o' ? '0' : base[i] == 'e' ? '3' : base[i] == 'i' ? '1' : 'x';
  }
  return base;
}

std::string idOf(const Row& row) {
  const json::Value* v = At(row, "_id");
  return v && v->isString() ? v->asString() : std::string();
}

std::string textOf(const Row& row, SV key) {
  const json::Value* v = At(row, key);
  return v && v->isString() ? v->asString() : std::string();
}

// --- tables -----------------------------------------------------------------

Rows makeAssets(uint64_t seed) {
  Rng r(Hash("assets", seed));
  Rows rows;
  static constexpr SV kTypes[] = {"domain", "subdomain", "subdomain", "subdomain", "ip", "ip",
                                  "certificate", "bucket"};
  static constexpr SV kStatus[] = {"active", "active", "active", "active", "active", "inactive",
                                   "archived"};
  static constexpr SV kTags[] = {"prod", "staging", "external", "legacy", "pci", "marketing"};
  for (int i = 0; i < 120; ++i) {
    std::string type = pick(r, kTypes), name;
    if (type == "domain") name = pick(r, kApexes);
    else if (type == "subdomain") name = host(r);
    else if (type == "ip") name = ipv4(r);
    else if (type == "certificate") name = "*." + pick(r, kApexes);
    else name = "s3://acme-" + pick(r, kBuckets);
    json::Array tags;
    for (int t = r.Range(0, 2); t > 0; --t) tags.emplace_back(pick(r, kTags));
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

Rows makeDetections(uint64_t seed, const Rows& assets) {
  Rng r(Hash("detections", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"open", "open", "open", "acknowledged", "resolved",
                                   "false_positive"};
  for (int i = 0; i < 80; ++i) {
    const Titled& d = kDetections[r.Below(std::size(kDetections))];
    const Row& asset = assets[r.Below(assets.size())];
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

Rows makeIncidents(uint64_t seed, const Rows& detections) {
  Rng r(Hash("incidents", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"open", "investigating", "contained", "closed", "closed"};
  for (int i = 0; i < 25; ++i) {
    std::string status = pick(r, kStatus);
    int64_t opened = kEpoch - r.Range(kDay, 120 * kDay);
    json::Array det;
    for (int k = r.Range(1, 4); k > 0; --k) det.emplace_back(idOf(detections[r.Below(detections.size())]));
    Row row{{"_id", r.Hex(24)},
            {"title", pick(r, kIncidents)},
            {"severity", pick(r, kSeverities)},
            {"status", status},
            {"assignee", email(r)},
            {"openedAt", IsoTime(opened)},
            {"detectionIds", std::move(det)}};
    if (status == "closed") row["closedAt"] = IsoTime(opened + r.Range(3600, 20 * kDay));
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows makeCharacters(uint64_t seed) {
  Rng r(Hash("characters", seed));
  Rows rows;
  for (SV name : kCharacters) {
    json::Array seeds;
    int n = r.Range(2, 9);
    for (int k = 0; k < n; ++k) seeds.emplace_back(k == 0 ? pick(r, kApexes) : host(r));
    rows.push_back(Row{{"_id", r.Hex(24)},
                       {"name", name},
                       {"seedCount", n},
                       {"seeds", std::move(seeds)},
                       {"updatedAt", pastTime(r, 90)}});
  }
  return rows;
}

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
    bool configured = p.name != "appfeed" && p.name != "codesearch";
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

Rows makeSchedules(uint64_t seed, const Rows& characters, const Rows& flows, const Rows& assets) {
  Rng r(Hash("schedules", seed));
  Rows rows;
  static constexpr SV kFrequency[] = {"ONCE", "DAILY", "DAILY", "WEEKLY", "WEEKLY", "MONTHLY"};
  for (int i = 0; i < 15; ++i) {
    std::string freq = pick(r, kFrequency);
    json::Array flow_ids, asset_ids;
    for (int k = r.Range(1, 3); k > 0; --k) flow_ids.emplace_back(idOf(flows[r.Below(flows.size())]));
    for (int k = r.Range(0, 3); k > 0; --k) asset_ids.emplace_back(idOf(assets[r.Below(assets.size())]));
    int64_t last = kEpoch - r.Range(3600, 30 * kDay);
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

Rows makeRuns(uint64_t seed, const Rows& schedules) {
  Rng r(Hash("runs", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"completed", "completed", "completed", "completed", "running",
                                   "failed", "queued", "cancelled"};
  for (int i = 0; i < 40; ++i) {
    const Row& sched = schedules[r.Below(schedules.size())];
    std::string status = pick(r, kStatus);
    int64_t started = kEpoch - r.Range(600, 60 * kDay);
    int findings = status == "completed" ? r.Range(0, 180) : status == "running" ? r.Range(0, 40) : 0;
    Row row{{"_id", r.Hex(24)},
            {"status", status},
            {"characterId", textOf(sched, "characterId")},
            {"scheduleId", idOf(sched)},
            {"flowIds", *At(sched, "flowIds")},
            {"startedAt", IsoTime(started)},
            {"findingCount", findings}};
    if (status == "completed" || status == "failed" || status == "cancelled") {
      row["finishedAt"] = IsoTime(started + r.Range(120, 4 * 3600));
    }
    if (status == "failed") row["error"] = "provider netscan timed out after 3 retries";
    rows.push_back(std::move(row));
  }
  return rows;
}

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

Rows makeInvestigations(uint64_t seed, const Rows& entities) {
  Rng r(Hash("investigations", seed));
  Rows rows;
  static constexpr SV kStatus[] = {"open", "active", "active", "closed"};
  for (int i = 0; i < 15; ++i) {
    json::Array ids;
    for (int k = r.Range(3, 8); k > 0; --k) ids.emplace_back(idOf(entities[r.Below(entities.size())]));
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

const Rows kNoRows;

}  // namespace

Dataset::Dataset(uint64_t seed) : seed_(seed) {
  Rows assets = makeAssets(seed);
  Rows detections = makeDetections(seed, assets);
  Rows characters = makeCharacters(seed);
  Rows flows = makeFlows(seed);
  Rows schedules = makeSchedules(seed, characters, flows, assets);
  Rows templates = makeTemplates(seed);
  Rows triggers = makeTriggers(seed, templates);
  Rows deliveries = makeDeliveries(seed);
  Rows entities = makeEntities(seed);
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

const Rows& Dataset::Table(std::string_view name) const {
  auto it = tables_.find(name);
  return it == tables_.end() ? kNoRows : it->second;
}

const Row* Dataset::Find(std::string_view table, std::string_view id) const {
  for (const Row& row : Table(table)) {
    if (idOf(row) == id) return &row;
  }
  return nullptr;
}

Rows Dataset::Findings(const Row& run) const {
  Rng r(Hash(idOf(run), seed_ ^ 0xf1));
  static constexpr SV kCategories[] = {"subdomain", "subdomain", "ip", "certificate", "url",
                                       "leak", "port", "typosquat"};
  const json::Value* count = At(run, "findingCount");
  const json::Value* flows = At(run, "flowIds");
  size_t n = count && count->isNumber() ? static_cast<size_t>(count->asNumber()) : 0;
  Rows rows;
  for (size_t i = 0; i < n; ++i) {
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
    if (flows && flows->isArray() && !flows->asArray().empty()) {
      const json::Array& f = flows->asArray();
      const json::Value& id = f[r.Below(f.size())];
      if (id.isString()) flow_id = id.asString();
    }
    const StepDef& step = kSteps[r.Below(std::size(kSteps))];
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

Rows Dataset::Logs(const Row& run) const {
  Rng r(Hash(idOf(run), seed_ ^ 0x10));
  static constexpr SV kLevels[] = {"info", "info", "info", "debug", "debug", "warn", "error"};
  const json::Value* flows = At(run, "flowIds");
  Rows rows;
  int64_t t = kEpoch - r.Range(kDay, 30 * kDay);
  int n = r.Range(15, 35);
  for (int i = 0; i < n; ++i) {
    std::string level = pick(r, kLevels);
    const StepDef& step = kSteps[r.Below(std::size(kSteps))];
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
    t += r.Range(1, 90);
    rows.push_back(Row{{"time", IsoTime(t)},
                       {"level", level},
                       {"flowId", flow_id},
                       {"step", step.name},
                       {"message", msg}});
  }
  return rows;
}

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

Rows Dataset::Related(const Row& entity, int depth) const {
  const Rows& all = Table("entities");
  Rows rows;
  // Each hop fans out from the targets of the hop before it.
  std::vector<const Row*> frontier = {&entity};
  for (int hop = 1; hop <= depth; ++hop) {
    std::vector<const Row*> next;
    for (const Row* from : frontier) {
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
  if (!ids || !ids->isArray()) return rows;
  for (const json::Value& id : ids->asArray()) {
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
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-') term.push_back(l);
    if (term.size() >= 20) break;
  }
  if (term.empty()) term = "acme";
  Rng r(Hash(term, seed_ ^ 0x5e));
  static constexpr SV kTypes[] = {"domain", "domain", "domain", "ip", "email", "url", "hash",
                                  "certificate"};
  Rows rows;
  for (int i = 0; i < 30; ++i) {
    std::string type = pick(r, kTypes);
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
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return At(a, "score")->asNumber() > At(b, "score")->asNumber();
  });
  return rows;
}

std::string Dataset::NewId(uint64_t n) const {
  Rng r(Hash("created", seed_ + n));
  return r.Hex(24);
}

bool IsId(std::string_view text) {
  if (text.size() != 24) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const json::Value* At(const Row& row, std::string_view path) {
  const Row* obj = &row;
  while (true) {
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
