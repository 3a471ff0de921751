#pragma once

// The sandbox's sample data: tables of assets, detections, discovery runs,
// flows, schedules, notification triggers, intel entities and the rest, drawn
// once from a seed. The same seed gives the same rows on every run; rows that
// belong to a parent (a run's findings and logs, an entity's relations) are
// drawn on demand from the parent's id, so they are just as stable.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace drova::sandbox {

using Row = json::Object;
using Rows = std::vector<Row>;

class Dataset {
 public:
  explicit Dataset(uint64_t seed);

  // A seeded table: assets, detections, incidents, characters, flows, steps,
  // providers, schedules, runs, triggers, firings, templates, deliveries,
  // channels, investigations, entities. An unknown name gives no rows.
  const Rows& Table(std::string_view name) const;
  // The row of `table` whose "_id" is `id`, or nullptr.
  const Row* Find(std::string_view table, std::string_view id) const;

  Rows Findings(const Row& run) const;
  Rows Logs(const Row& run) const;
  Rows Quota(const Row& provider) const;
  // Edges from an entity up to `depth` hops, nearest first.
  Rows Related(const Row& entity, int depth) const;
  Rows InvestigationEntities(const Row& investigation) const;
  // What an intel search for `query` finds, best score first.
  Rows SearchResults(std::string_view query) const;

  // The id of the n-th thing created while the sandbox runs.
  std::string NewId(uint64_t n) const;

 private:
  uint64_t seed_;
  std::map<std::string, Rows, std::less<>> tables_;
};

// IsId tells whether a text has the shape of the platform's ids: 24 lower-case
// hex digits.
bool IsId(std::string_view text);

// At reads a dotted path inside a row ("asset.name"), or nullptr.
const json::Value* At(const Row& row, std::string_view path);

}  // namespace drova::sandbox
