/*
 * Runs the search in full when a job starts and afterwards only decides how much of the stored
 * result to show. No thread works in the background: each state is worked out from the time passed
 * since the start. One mutex guards the job map and the serial number, and jobs stay in the map
 * once added, so a finished job can still be polled.
 */
#include "jobs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace drova::sandbox {

namespace {

std::string text(const Row& params, std::string_view key) {
  const json::Value* v = At(params, key);
  return v && v->isString() ? v->asString() : std::string();
}

// matches applies the search filters: the wanted types and the lowest score.
Rows matches(Rows all, const Row& params) {
  const json::Value* types = At(params, "types");
  const json::Value* min_score = At(params, "minScore");
  const json::Value* limit = At(params, "limit");
  Rows out;
  for (Row& row : all) {
    // An empty list of types means no filter, not that nothing matches.
    if (types && types->isArray() && !types->asArray().empty()) {
      const json::Array& t = types->asArray();
      if (std::find(t.begin(), t.end(), *At(row, "type")) == t.end()) continue;
    }
    if (min_score && min_score->isNumber() && At(row, "score")->asNumber() < min_score->asNumber()) {
      continue;
    }
    out.push_back(std::move(row));
  }
  // The limit comes after the filters and keeps the first rows in their given order. Comparing as
  // doubles means that a huge limit is never converted to size_t.
  if (limit && limit->isNumber() && limit->asNumber() >= 0 &&
      static_cast<double>(out.size()) > limit->asNumber()) {
    out.resize(static_cast<size_t>(limit->asNumber()));
  }
  return out;
}

}  // namespace

Row Jobs::Start(const Row& params) {
  std::lock_guard<std::mutex> lock(mu_);
  char id[32];
  std::snprintf(id, sizeof id, "job-%04d", ++serial_);
  Job job{id, text(params, "query"), matches(data_.SearchResults(text(params, "query")), params),
          std::chrono::steady_clock::now()};
  // The state must be taken before the job is moved into the map, because the move may empty its
  // results.
  Row first = state(job);
  jobs_.emplace(job.id, std::move(job));
  return first;
}

std::optional<Row> Jobs::Poll(std::string_view id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return state(it->second);
}

// Takes no lock itself; Start and Poll call it with mu_ held, and locking that mutex again here
// would be undefined.
Row Jobs::state(const Job& job) const {
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
  // Testing seconds_ first also keeps the division below from ever seeing zero.
  bool done = seconds_ <= 0 || elapsed >= seconds_;
  // Until the end, progress stays below 100 and only the results found so far show.
  int progress = done ? 100 : std::min(99, static_cast<int>(std::floor(100 * elapsed / seconds_)));
  // With 10 results and 4 seconds, a poll after 1 second has progress 25 and shows 2 results, as
  // 2.5 is rounded down.
  size_t found = done ? job.results.size()
                      : static_cast<size_t>(static_cast<double>(job.results.size()) * progress / 100);
  json::Array results(job.results.begin(), job.results.begin() + static_cast<std::ptrdiff_t>(found));
  return Row{{"id", job.id},
             {"progress", progress},
             {"done", done},
             {"query", job.query},
             {"matched", static_cast<double>(found)},
             {"results", std::move(results)}};
}

}  // namespace drova::sandbox
