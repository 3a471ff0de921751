#pragma once

// What the action handlers share: the call in hand with its capability and
// the sandbox's data, and the helpers that give answers the platform's shapes
// (paging, items paths, id lookups, filters).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions.h"

namespace drova::sandbox {

struct Ctx {
  const Call& call;
  const manifest::Capability* cap;  // null for actions outside the manifest
  const Dataset& data;
  Jobs& jobs;
  const std::vector<std::string>& workspaces;
  uint64_t& creations;  // things created so far

  // The parameter, or nullptr when absent or null.
  const json::Value* param(std::string_view name) const;
  // A text parameter; "" when absent, empty or not text.
  std::string text(std::string_view name) const;
  bool flag(std::string_view name) const;
  // Something created now: a new id and a time stamp that moves on a minute
  // per creation, so answers stay reproducible.
  std::pair<std::string, std::string> created();
  // lookup finds the row named by the id parameter `name` or sets `fail`: a
  // ValidationError for a text that is not an id, a NOT_FOUND envelope for an
  // id nothing has.
  const Row* lookup(std::string_view table, std::string_view name, std::string_view what,
                    Reply& fail) const;
  // eq keeps the rows whose field equals the text parameter, when one is given.
  Rows eq(Rows rows, std::string_view name, std::string_view field) const;
  // list filters the rows by the "query" parameter, pages them with "skip"
  // and "limit", and wraps them the way the capability's result says: a bare
  // array, or nested under its items path beside the total count, with
  // `extra` members at the top.
  Reply list(Rows rows, Row extra = {}) const;
};

// The handlers of each module's actions.
void addMonitor(Handlers& h);
void addDiscovery(Handlers& h);
void addNotify(Handlers& h);
void addIntel(Handlers& h);

std::string quoted(std::string_view name);  // 'name'
std::string lower(std::string_view s);
// The text at a dotted path of a row, or "".
std::string textAt(const Row& row, std::string_view path);
json::Value count(size_t n);
// tally adds one to the number at into[key].
void tally(Row& into, const std::string& key);
bool contains(const json::Array& list, const json::Value& v);

inline constexpr std::string_view kSinceHelp =
    "The 'since' field must be a date (2024-05-01), a time (2024-05-01T08:00:00Z) or an age (7d, "
    "24h, 30m).";
// sinceParam reads the lower time bound of the stats actions as an ISO text
// that compares correctly with the data's time stamps; "" means all time.
std::optional<std::string> sinceParam(const std::string& since);
int64_t parseIso(const std::string& text);

}  // namespace drova::sandbox
