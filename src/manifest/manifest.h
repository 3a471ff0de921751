#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "json/value.h"
#include "util/duration.h"

namespace drova::manifest {

struct Module {
  std::string Name;
  std::string Summary;

  bool operator==(const Module&) const = default;
};

struct Param {
  std::string Name;
  std::string Type;
  bool Required = false;
  std::string Description;
  std::optional<json::Value> Default;  // absent when the document gives none (or null)
  std::vector<std::string> Enum;
  std::optional<double> Min;
  std::optional<double> Max;

  bool operator==(const Param&) const = default;
};

struct ResultShape {
  std::string Kind;
  std::string ItemsPath;
  std::vector<std::string> Columns;

  bool operator==(const ResultShape&) const = default;
};

struct Execution {
  std::string Kind;
  std::string IDField;
  std::string ProgressField;
  std::string DoneField;
  std::string ResultsField;
  std::string PollInterval;
  std::string MaxWait;

  bool operator==(const Execution&) const = default;
};

// The operations on an optional execution accept an absent one.
bool IsJob(const std::optional<Execution>& e);
util::Duration PollEvery(const std::optional<Execution>& e, util::Duration fallback);
util::Duration MaxWaitOr(const std::optional<Execution>& e, util::Duration fallback);

struct Capability {
  std::string ID;
  std::string Module;
  std::string Group;
  std::string Verb;
  std::string Action;
  std::string Summary;
  std::string Description;
  std::string Scope;
  std::string Risk;
  std::string Stability;
  std::string Tenancy;
  bool Audit = false;
  std::vector<manifest::Param> Params;
  manifest::ResultShape Shape;
  std::optional<manifest::Execution> Execution;

  // module, group, verb; or module, verb when the group is empty.
  std::vector<std::string> Path() const;
  // "drova " and the path words joined by blanks.
  std::string CommandLine() const;
  // Write and destructive capabilities ask for --yes.
  bool NeedsConfirm() const { return Risk == "write" || Risk == "destructive"; }
  // The first parameter named exactly `name`.
  const manifest::Param* Param(std::string_view name) const;
  bool IsJob() const { return manifest::IsJob(Execution); }

  bool operator==(const Capability&) const = default;
};

struct Manifest {
  std::string ManifestVersion;
  std::string App;
  std::string Generated;
  std::string Note;
  std::optional<std::map<std::string, std::string>> Scopes;  // absent: no scope check
  std::vector<Module> Modules;
  std::vector<Capability> Capabilities;

  // The first rule violation, as a plain error, or nothing.
  drova::Result<void> Validate() const;
  // The first capability whose id equals `id` exactly.
  const Capability* Find(std::string_view id) const;
  // Module name to its capabilities sorted by group, then verb.
  std::map<std::string, std::vector<const Capability*>> ByModule() const;
  // The distinct modules of the capabilities, sorted.
  std::vector<std::string> ModuleNames() const;
  // The summary of the first declared module with that name, or "".
  std::string ModuleSummary(std::string_view name) const;

  bool operator==(const Manifest&) const = default;
};

// The text before the first dot when the dot is at position 1 or later; the
// whole text otherwise.
std::string MajorVersion(std::string_view version);

// Parse decodes and validates a manifest document. A decoding failure reads
// "parse manifest: " and the decoder's message; a rule violation is returned
// as Validate gives it.
drova::Result<Manifest> Parse(std::string_view document);

// Embedded gives the compiled-in manifest: decoded and validated when the
// program was built, its records made on the first call; later calls, from
// any thread, return the same manifest.
const drova::Result<Manifest>& Embedded();

// The closed value sets.
bool IsRisk(std::string_view s);
bool IsStability(std::string_view s);
bool IsTenancy(std::string_view s);
bool IsParamType(std::string_view s);

}  // namespace drova::manifest
