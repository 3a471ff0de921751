#pragma once

// The intel search job: started by one call, then polled with its id. It runs
// on the wall clock: progress rises from 0 to 100 over the configured seconds,
// and the results found so far grow with it.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dataset.h"

namespace drova::sandbox {

class Jobs {
 public:
  // A job runs for `seconds`; 0 or less finishes it at once.
  Jobs(const Dataset& data, double seconds) : data_(data), seconds_(seconds) {}

  // Start records a job over the search parameters (query, types, minScore,
  // limit) and gives its first state: {id, progress, done, query, results}.
  Row Start(const Row& params);
  // Poll gives the state of job `id` now, or nothing when there is no such job.
  std::optional<Row> Poll(std::string_view id);

 private:
  struct Job {
    std::string id;
    std::string query;
    Rows results;
    std::chrono::steady_clock::time_point started;
  };
  Row state(const Job& job) const;

  const Dataset& data_;
  double seconds_;
  std::mutex mu_;
  std::map<std::string, Job, std::less<>> jobs_;
  int serial_ = 0;
};

}  // namespace drova::sandbox
