/*
 * Checks a decoded manifest and answers lookups over it. Validate walks the capabilities once, in
 * document order, and stops at the first broken rule, leaning on the closed value sets, Path and
 * IsJob. The lookups are linear scans that compare bytes exactly, case included. Capability
 * pointers they return point into the manifest's own vectors, so they last only while it lives and
 * those vectors stay unchanged.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "util/format.h"
#include "util/text.h"

namespace drova::manifest {
namespace {

// An empty string belongs to none of these sets, so a field left out of the document fails its
// check. Keep each count equal to its list: a larger one pads the array with empty views and would
// make "" a member.
constexpr std::array<std::string_view, 4> kRisks = {"read", "write", "destructive", "costly"};
constexpr std::array<std::string_view, 4> kStabilities = {"alpha", "beta", "stable", "deprecated"};
constexpr std::array<std::string_view, 3> kTenancies = {"org", "user", "global"};
constexpr std::array<std::string_view, 6> kParamTypes = {"string", "integer", "number",
                                                         "boolean", "object",  "array"};

template <size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Unparsable, zero and negative texts all give the fallback: "soon", "0s" and "-1s" do, while
// "1m30s" gives 90 seconds.
util::Duration positiveOr(const std::string& text, util::Duration fallback) {
  auto d = util::ParseDuration(text);
  if (!d.ok() || d.value() <= util::Duration::zero()) return fallback;
  return d.value();
}

}  // namespace

bool IsRisk(std::string_view s) { return member(kRisks, s); }
bool IsStability(std::string_view s) { return member(kStabilities, s); }
bool IsTenancy(std::string_view s) { return member(kTenancies, s); }
bool IsParamType(std::string_view s) { return member(kParamTypes, s); }

// The optional is tested before it is read, and the kind must match exactly, so "Job" is no job.
bool IsJob(const std::optional<Execution>& e) { return e && e->Kind == "job"; }

util::Duration PollEvery(const std::optional<Execution>& e, util::Duration fallback) {
  return e ? positiveOr(e->PollInterval, fallback) : fallback;
}

util::Duration MaxWaitOr(const std::optional<Execution>& e, util::Duration fallback) {
  return e ? positiveOr(e->MaxWait, fallback) : fallback;
}

// Leaving an empty group out keeps a doubled blank out of the joined command path.
std::vector<std::string> Capability::Path() const {
  if (Group.empty()) return {Module, Verb};
  return {Module, Group, Verb};
}

std::string Capability::CommandLine() const { return "drova " + util::Join(Path(), " "); }

// The result type needs its namespace because this method hides the type of the same name inside
// the class. Null means no such parameter.
const manifest::Param* Capability::Param(std::string_view name) const {
  for (const auto& p : Params) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

// A capability passes through all its rules before the next is looked at, so two bare entries with
// id "a" report the missing action, not the duplicate.
drova::Result<void> Manifest::Validate() const {
  using errs::Plain;
  if (ManifestVersion.empty()) return Plain("manifest: manifestVersion is required");
  std::set<std::string, std::less<>> ids;
  std::map<std::string, std::string, std::less<>> paths;  // joined path -> id
  for (const auto& c : Capabilities) {
    if (c.ID.empty()) return Plain("manifest: capability with empty id");
    // The insertion both records the id and reveals whether it was already there.
    if (!ids.insert(c.ID).second) {
      return Plain(fmt::format("manifest: duplicate capability id {}", util::Quote(c.ID)));
    }
    if (c.Action.empty()) return Plain(fmt::format("manifest: {} has no action binding", c.ID));
    if (c.Module.empty() || c.Verb.empty()) {
      return Plain(fmt::format("manifest: {} needs module and verb", c.ID));
    }
    if (!IsRisk(c.Risk)) {
      return Plain(fmt::format("manifest: {} has invalid risk {}", c.ID, util::Quote(c.Risk)));
    }
    if (!IsStability(c.Stability)) {
      return Plain(
          fmt::format("manifest: {} has invalid stability {}", c.ID, util::Quote(c.Stability)));
    }
    if (!IsTenancy(c.Tenancy)) {
      return Plain(
          fmt::format("manifest: {} has invalid tenancy {}", c.ID, util::Quote(c.Tenancy)));
    }
    if (c.Summary.empty()) {
      return Plain(fmt::format(
          "manifest: {} has no summary — an undescribed capability is unusable by a human or a "
          "model",
          c.ID));
    }
    // The joined text is compared, not the parts: group "g" with verb "v" collides with no group
    // and verb "g v".
    std::string path = util::Join(c.Path(), " ");
    if (auto it = paths.find(path); it != paths.end()) {
      return Plain(fmt::format("manifest: {} and {} both map to command path {}", it->second,
                               c.ID, util::Quote(path)));
    }
    paths.emplace(path, c.ID);
    for (const auto& p : c.Params) {
      if (p.Name.empty()) return Plain(fmt::format("manifest: {} has an unnamed param", c.ID));
      if (!IsParamType(p.Type)) {
        return Plain(fmt::format("manifest: {} param {} has invalid type {}", c.ID, p.Name,
                                 util::Quote(p.Type)));
      }
    }
    // IsJob comes first because it guarantees that the execution is present before its fields are
    // read.
    if (c.IsJob() && (c.Execution->IDField.empty() || c.Execution->DoneField.empty())) {
      return Plain(fmt::format("manifest: {} is a job but declares no idField/doneField", c.ID));
    }
    // A present but empty scope map still checks and rejects any named scope; only an absent map
    // turns the check off.
    if (!c.Scope.empty() && Scopes && !Scopes->contains(c.Scope)) {
      return Plain(
          fmt::format("manifest: {} references undeclared scope {}", c.ID, util::Quote(c.Scope)));
    }
  }
  return {};
}

const Capability* Manifest::Find(std::string_view id) const {
  for (const auto& c : Capabilities) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

std::map<std::string, std::vector<const Capability*>> Manifest::ByModule() const {
  std::map<std::string, std::vector<const Capability*>> out;
  for (const auto& c : Capabilities) out[c.Module].push_back(&c);
  for (auto& [name, list] : out) {
    // An empty group sorts first, so ungrouped verbs lead their module.
    std::stable_sort(list.begin(), list.end(), [](const Capability* a, const Capability* b) {
      if (a->Group != b->Group) return a->Group < b->Group;
      return a->Verb < b->Verb;
    });
  }
  return out;
}

std::vector<std::string> Manifest::ModuleNames() const {
  std::set<std::string> names;
  for (const auto& c : Capabilities) names.insert(c.Module);
  return {names.begin(), names.end()};
}

std::string Manifest::ModuleSummary(std::string_view name) const {
  for (const auto& m : Modules) {
    if (m.Name == name) return m.Summary;
  }
  return "";
}

std::string MajorVersion(std::string_view version) {
  auto dot = version.find('.');
  // Without the test for position 0, ".5" and ".7" would both shorten to "" and count as the same
  // major version.
  if (dot == std::string_view::npos || dot == 0) return std::string(version);
  return std::string(version.substr(0, dot));
}

}  // namespace drova::manifest
