/*
 * Compares the program's own manifest with the one a server publishes and puts the outcome into
 * words. Reconcile fills the record, Summary turns it into one line for people, and
 * IncompatibleError turns a major version mismatch into an error. The id lists are filled even
 * when the versions do not match.
 */
#include "manifest/negotiate.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace drova::manifest {

// Ending for "capabilit": 1 gives "capability", 0 and 2 give "capabilities".
std::string_view plural(size_t n) { return n == 1 ? "y" : "ies"; }

Reconciliation Reconcile(const Manifest& ours, const Manifest* server) {
  Reconciliation r;
  if (server == nullptr) return r;
  r.ServerVersion = server->ManifestVersion;
  r.Published = true;
  // Only the major parts count, so "1.0" and "1.4" are compatible while "1.9" and "2.0" are not.
  r.Compatible = MajorVersion(ours.ManifestVersion) == MajorVersion(server->ManifestVersion);

  // Id to action; inserting in list order lets a later duplicate win.
  auto index = [](const Manifest& m) {
    // The views point into the manifests, which must outlive both indexes.
    std::map<std::string_view, std::string_view> out;
    for (const Capability& c : m.Capabilities) out.insert_or_assign(c.ID, c.Action);
    return out;
  };
  const auto mine = index(ours);
  const auto theirs = index(*server);
  // This pass finds ids only the server has and ids bound to another action; the next finds those
  // only we have.
  for (const auto& [id, action] : theirs) {
    auto it = mine.find(id);
    if (it == mine.end()) {
      r.Newer.emplace_back(id);
    } else if (it->second != action) {
      r.Rebound.emplace_back(id);
    }
  }
  for (const auto& [id, action] : mine) {
    if (!theirs.contains(id)) r.Missing.emplace_back(id);
  }
  // The maps already iterate in byte order; sorting states the contract
  // rather than relying on that.
  std::sort(r.Newer.begin(), r.Newer.end());
  std::sort(r.Missing.begin(), r.Missing.end());
  std::sort(r.Rebound.begin(), r.Rebound.end());
  return r;
}

std::string Reconciliation::Summary() const {
  if (!Published) return "server publishes no capability manifest; using the embedded one";
  std::vector<std::string> parts{"server manifest v" + ServerVersion};
  if (!Newer.empty()) {
    parts.push_back(fmt::format("{} newer capabilit{} on the server (use `drova raw <id>`)",
                                Newer.size(), plural(Newer.size())));
  }
  if (!Missing.empty()) {
    parts.push_back(fmt::format("{} capabilit{} this server does not have", Missing.size(),
                                plural(Missing.size())));
  }
  if (!Rebound.empty()) {
    parts.push_back(fmt::format("{} rebound to a different action", Rebound.size()));
  }
  // With only the version part present, no difference was found.
  if (parts.size() == 1) parts.emplace_back("in sync");
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

// The message shows the full versions, though only their major parts were compared.
drova::Result<void> Reconciliation::IncompatibleError(std::string_view ours) const {
  if (Compatible) return {};
  return errs::Plain(fmt::format(
      "manifest major version mismatch: this binary speaks v{}, the server publishes v{}; "
      "upgrade whichever is older",
      ours, ServerVersion));
}

}  // namespace drova::manifest
