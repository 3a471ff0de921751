#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/value.h"
#include "manifest/manifest.h"
#include "transport/invoker.h"
#include "util/context.h"
#include "util/duration.h"

// The capability client: where a manifest capability and a set of parameter
// values become a server call, checked first against the capability's
// declared parameters, and where job capabilities are driven to completion.
namespace drova::client {

// JobStatus is what one answer of a job reports.
struct JobStatus {
  std::string ID;                   // the IDField member as text; empty when missing
  bool Done = false;                // the DoneField member when it is a boolean
  std::optional<json::Value> Data;  // the whole decoded answer
  double Progress = 0;              // the ProgressField member when it is a number; not clamped
};

// Called with each job answer, on the calling thread, between polls.
using ProgressFn = std::function<void(const JobStatus&)>;

// JobResult is the outcome of RunJob: the decoded answer, an error, or both
// (partial results when the wait ran out, or the previous answer when a poll
// failed).
struct JobResult {
  std::optional<json::Value> Data;
  std::optional<Error> Err;
};

// Client sends capabilities through the outermost invoker of the chain. It is
// read-only after New and may be shared; the manifest must outlive it.
class Client {
 public:
  Client(transport::InvokerPtr inv, const manifest::Manifest& man) : inv_(std::move(inv)), man_(&man) {}

  // The invoker, for callers that send actions without manifest validation.
  const transport::InvokerPtr& Invoker() const { return inv_; }
  const manifest::Manifest& Manifest() const { return *man_; }

  // Validate checks `params` against the capability's declared parameters, in
  // manifest order: required ones present ("--%s is required", hint
  // "see `%s --help`"), enumerations ("--%s must be one of: %s"), numeric bounds
  // ("--%s must be >= %v", "--%s must be <= %v"); then undeclared names
  // ("%s does not accept --%s"). Every failure is of kind Usage.
  static Result<void> Validate(const json::Object& params, const manifest::Capability& cap);

  // Call validates, then sends the capability's action with `params` and
  // returns the invoker's answer or error unchanged.
  Result<transport::Response> Call(const Context& ctx, const json::Object& params,
                                   const manifest::Capability& cap) const;

  // RunJob starts a job capability and polls it with its identifier every
  // `poll_every` until its done flag is set or `max_wait` ends (0 or less:
  // from the manifest, else 2s and 10m). `ctx` must be held by a shared_ptr.
  JobResult RunJob(const Context& ctx, const json::Object& params, util::Duration poll_every,
                   util::Duration max_wait, const ProgressFn& progress,
                   const manifest::Capability& cap) const;

 private:
  transport::InvokerPtr inv_;
  const manifest::Manifest* man_;
};

std::shared_ptr<Client> New(transport::InvokerPtr inv, const manifest::Manifest& man);

// FlagName gives a parameter's flag name without the leading "--": each ASCII
// capital becomes a hyphen and its lower-case letter, except at the start,
// where it becomes the lower-case letter alone (assetIds -> asset-ids, ID -> i-d).
std::string FlagName(std::string_view name);

// readJob reads the job status of one answer under the capability's execution
// settings; anything but an object, or no execution, reports nothing but Data.
JobStatus readJob(const std::optional<json::Value>& data, const manifest::Capability& cap);

// valueText formats a value the default way: text as it is, true/false, numbers
// in their shortest form (2, 2.5, 1e+06), null as <nil>, lists as [a b], maps as
// map[k:v] with sorted keys.
std::string valueText(const json::Value& v);

}  // namespace drova::client
