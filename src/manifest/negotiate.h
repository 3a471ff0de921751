#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "manifest/manifest.h"

// How the manifest compiled into this program compares with the one a server
// publishes: which capabilities only one side has, which are bound to another
// action, and whether the two speak the same major version.
namespace drova::manifest {

// Reconciliation is the outcome of comparing the compiled-in manifest with a
// server's. The default value is the empty reconciliation: a server that
// publishes nothing usable.
struct Reconciliation {
  std::string ServerVersion;         // the server's manifestVersion; "" when none was published
  bool Published = false;            // the server published a usable manifest
  bool Compatible = true;            // equal major versions; true when nothing was published
  std::vector<std::string> Newer;    // ids only the server has, sorted byte-wise
  std::vector<std::string> Missing;  // ids only the compiled-in manifest has, sorted
  std::vector<std::string> Rebound;  // ids both have, bound to different actions, sorted

  // The one-line summary: "server publishes no capability manifest; using the
  // embedded one", or "server manifest v<version>" followed by the non-empty
  // differences, or by "in sync" when there are none, joined with "; ".
  std::string Summary() const;

  // Nothing when Compatible; otherwise a plain error naming both versions in
  // full (`ours` is the compiled-in manifestVersion) and asking for an upgrade.
  drova::Result<void> IncompatibleError(std::string_view ours) const;
};

// Reconcile compares `ours` with `server`; a null `server` (nothing published)
// gives the empty reconciliation. A later duplicate id replaces an earlier one.
Reconciliation Reconcile(const Manifest& ours, const Manifest* server);

// The ending that completes the word "capabilit" for a count: "y" for exactly
// one, "ies" otherwise.
std::string_view plural(size_t n);

}  // namespace drova::manifest
