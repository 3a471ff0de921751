/*
 * Holds the fixed word tables for the sample data and declares the makers that draw from them. The
 * tables are views of string literals, which last as long as the program, while the makers return
 * strings of their own. pick chooses by index, so adding, removing or reordering entries changes
 * which word the same draw gives. Tables refer to one another by plain text, as when a step names
 * its provider, and nothing checks those names at build time.
 */
#pragma once

// The vocabulary of the sample data (host names, people, detections, steps,
// providers, ...) and the small makers of plausible values drawn from it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dataset.h"
#include "rng.h"

namespace drova::sandbox::words {

using SV = std::string_view;

// In seconds, the unit pastTime subtracts from kEpoch. Being 64 bits wide, it makes a product with
// an int day count 64-bit too.
inline constexpr int64_t kDay = 86400;

// Entries carry no leading dot, because host puts one between the prefix and the domain.
inline constexpr SV kApexes[] = {"acme-corp.com", "acme.io", "acme-shop.net", "acmecloud.dev",
                          "acme-status.com"};
inline constexpr SV kHostPrefixes[] = {"www",  "mail",   "vpn",    "api",    "dev",   "staging", "shop",
                                "login", "sso",   "cdn",    "git",    "jira",  "intranet",
                                "remote", "m",    "static", "status", "portal", "admin", "beta"};
// Each path brings its own leading slash, so it can follow a host name directly.
inline constexpr SV kUrlPaths[] = {"/login", "/admin/", "/.git/config", "/api/v1/health", "/wp-login.php",
                            "/server-status", "/backup.zip", "/swagger.json"};
inline constexpr SV kBuckets[] = {"backups", "logs", "assets", "exports", "media", "build-cache"};
// These are local parts of mail addresses: email adds the @ and a fixed domain, so an entry must
// be valid before the @ as it stands.
inline constexpr SV kPeople[] = {"ana.lima", "ben.okafor", "chen.wei", "dana.kowalski",
                          "eli.haddad", "farah.aziz", "gus.moreau", "hana.sato"};
// Repeated entries are weights. An even draw over the eight gives medium three times in eight,
// high twice, and critical, low and info once each, so removing the duplicates would flatten the
// mix.
inline constexpr SV kSeverities[] = {"critical", "high", "high", "medium", "medium", "medium", "low", "info"};

struct Titled {
  SV title;
  SV category;
};
// The categories here are a set of their own: "certificate" and "leak" are singular, while kSteps
// has "certificates" and "leaks", so the two don't match by string comparison.
inline constexpr Titled kDetections[] = {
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
inline constexpr SV kIncidents[] = {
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
inline constexpr SV kCharacters[] = {"ACME Corp",      "ACME Retail", "ACME Cloud Services",
                              "ACME Labs",      "ACME Payments", "ACME Logistics",
                              "ACME Health",    "ACME Media",  "ACME Energy", "ACME Ventures"};

// provider holds the name of a ProviderDef, not its kind.
struct StepDef {
  SV name, category, provider, description;
};
// Each provider used here has an entry in kProviders; renaming one there means renaming it in
// these rows as well.
inline constexpr StepDef kSteps[] = {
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

// kind is independent of a step's category: app.search has category "brand", but its provider
// appfeed has kind "apps".
struct ProviderDef {
  SV name, kind;
};
inline constexpr ProviderDef kProviders[] = {
    {"dnsarchive", "dns"},     {"ctwatch", "certificates"}, {"netscan", "network"},
    {"pastewatch", "leaks"},   {"leakindex", "leaks"},      {"regwhois", "whois"},
    {"appfeed", "apps"},       {"codesearch", "code"},
};

inline constexpr SV kFlows[] = {"Subdomain enumeration",  "Certificate transparency sweep",
                         "Port scan (top 100)",    "Paste site monitor",
                         "Typosquat watch",        "Cloud bucket finder",
                         "WHOIS pivot",            "Passive DNS expansion",
                         "Web tech fingerprint",   "Leaked credential check",
                         "Brand mention search",   "Mobile app store watch"};

inline constexpr SV kEvents[] = {"detection.created",   "detection.escalated", "incident.opened",
                          "incident.closed",     "discovery.completed", "discovery.failed",
                          "asset.created",       "finding.critical"};
// The same four words appear as kind in kChannels and as channel in kTemplates, so a renamed kind
// has to change in all three tables.
inline constexpr SV kChannelKinds[] = {"email", "slack", "sms", "webhook"};

// The form of target follows kind: a mail address for email, a channel name with # for slack, a
// phone number for sms, a URL for webhook.
struct ChannelDef {
  SV name, kind, target;
  bool verified;
};
// One entry is unverified, siem-webhook, so the data shows both states of the flag.
inline constexpr ChannelDef kChannels[] = {
    {"ops-email", "email", "ops@acme-corp.com", true},
    {"secops-slack", "slack", "#secops-alerts", true},
    {"oncall-sms", "sms", "+1 555 0100", true},
    {"siem-webhook", "webhook", "https://siem.acme-corp.com/hooks/drova", false},
    {"exec-digest", "email", "exec-team@acme-corp.com", true},
};

// channel holds a channel kind such as "email", not the name of an entry in kChannels.
struct TemplateDef {
  SV name, channel, subject, body;
};
// Words in double braces are placeholders, kept here as literal text. The SIEM event body is
// itself JSON, with its quotes escaped for C++, so an edit has to leave it well formed around the
// placeholders.
inline constexpr TemplateDef kTemplates[] = {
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

inline constexpr SV kInvestigations[] = {
    "Look-alike domains targeting ACME Payments", "Credential dump mentioning acme.io",
    "Infrastructure behind the March phishing wave", "Exposed build artefacts",
    "Suspicious registrations by a known registrant", "Botnet traffic from partner ranges",
    "Impersonating mobile apps", "Leaked VPN configuration", "Certificate misissuance review",
    "Shadow IT cloud accounts"};
inline constexpr SV kEntityTypes[] = {"domain", "ip", "email", "url", "hash", "asn", "person",
                               "organization"};
inline constexpr SV kRelations[] = {"resolves_to", "hosts",    "registered_by", "communicates_with",
                             "mentions",    "same_as",  "subdomain_of",  "signed_by"};
inline constexpr SV kSources[] = {"passive-dns", "ct-logs", "paste-sites", "breach-corpus",
                           "whois-history", "sandbox-reports", "threat-feed"};
// The hyphen is part of the entry, so a suffix is appended as it is: "acme" with "-login" gives
// "acme-login".
inline constexpr SV kLookalikeSuffixes[] = {"-login", "-secure", "-support", "-verify", "-account",
                                     "shop", "-mail", "-pay"};
// Unlike the entries of kApexes, these include the leading dot.
inline constexpr SV kTlds[] = {".com", ".net", ".io", ".co", ".info", ".xyz", ".top"};

// words must not be empty, since the drawn index has to name an element. The span takes only
// tables of SV; those of structs, such as kDetections, need an index drawn by the caller.
std::string pick(Rng& r, std::span<const SV> words);
// Scales by 100, rounds halves away from zero and scales back: 0.125 becomes 12.5, then 13, then
// 0.13.
json::Value round2(double d);
// A host name under one of the company's domains.
std::string host(Rng& r);
// An address from the documentation ranges.
std::string ipv4(Rng& r);
// Only the person is drawn; the domain is fixed, whereas host picks one from kApexes.
std::string email(Rng& r);
// A time stamp up to `days` before the data's "now".
std::string pastTime(Rng& r, int days);
// lookalike mangles a name the way typosquatters do: a swapped, doubled or
// replaced letter.
std::string lookalike(Rng& r, std::string base);
// Gives the row's "_id", or an empty string when it is missing or not a string.
std::string idOf(const Row& row);
// Numbers and other types are not converted but give an empty string, as a missing key does, so
// the result can't tell these cases from a field that is really empty.
std::string textOf(const Row& row, SV key);

}  // namespace drova::sandbox::words
