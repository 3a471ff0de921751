#include <chrono>

#include <fmt/format.h>

#include "client/client.h"

namespace drova::client {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

constexpr util::Duration kDefaultPollEvery = 2s;
constexpr util::Duration kDefaultMaxWait = 10min;

const json::Value* member(const json::Object& obj, const std::string& name) {
  if (name.empty()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &it->second;
}

// A fixed-rate ticker like a timer channel with room for one tick: ticks fall
// due on a grid of `every` from the start; a tick that falls due while the
// caller is busy is kept (one at most, the rest are dropped), so the caller's
// next wait ends at once.
class Ticker {
 public:
  explicit Ticker(util::Duration every) : every_(every), next_(Clock::now() + every) {}

  // Waits for the next tick; false when `ctx` ended first.
  bool Wait(const Context& ctx) {
    if (pending_) {
      pending_ = false;
      return !ctx.Done();
    }
    if (!ctx.SleepUntil(next_)) return false;
    next_ += every_;
    return true;
  }

  // Keeps one tick that fell due since the last Wait.
  void Settle() {
    auto now = Clock::now();
    if (next_ > now) return;
    pending_ = true;
    auto behind = (now - next_) / every_ + 1;
    next_ += behind * every_;
  }

 private:
  util::Duration every_;
  Clock::time_point next_;
  bool pending_ = false;
};

}  // namespace

JobStatus readJob(const std::optional<json::Value>& data, const manifest::Capability& cap) {
  JobStatus st;
  st.Data = data;
  if (!data || !data->isObject() || !cap.Execution) return st;
  const json::Object& obj = data->asObject();
  const manifest::Execution& e = *cap.Execution;
  if (const json::Value* id = member(obj, e.IDField)) st.ID = valueText(*id);
  if (const json::Value* p = member(obj, e.ProgressField); p && p->isNumber()) st.Progress = p->asNumber();
  if (const json::Value* d = member(obj, e.DoneField); d && d->isBool()) st.Done = d->asBool();
  return st;
}

JobResult Client::RunJob(const Context& ctx, const json::Object& params, util::Duration poll_every,
                         util::Duration max_wait, const ProgressFn& progress,
                         const manifest::Capability& cap) const {
  if (!cap.Execution || cap.Execution->Kind != "job") {
    return {std::nullopt, Error{Kind::Runtime, fmt::format("{} is not a job capability", cap.ID)}};
  }
  if (Result<void> ok = Validate(params, cap); !ok) return {std::nullopt, ok.error()};
  if (poll_every <= util::Duration::zero()) poll_every = manifest::PollEvery(cap.Execution, kDefaultPollEvery);
  if (max_wait <= util::Duration::zero()) max_wait = manifest::MaxWaitOr(cap.Execution, kDefaultMaxWait);

  // Every call of the job, the start included, ends with the maximum wait.
  std::shared_ptr<Context> job = ctx.WithTimeout(max_wait);
  auto report = [&progress](const JobStatus& st) {
    if (progress) progress(st);
  };

  Result<transport::Response> started = inv_->Invoke(*job, cap.Action, &params);
  if (!started.ok()) return {std::nullopt, std::move(started).error()};
  std::optional<json::Value> last = std::move(started->Data);
  JobStatus st = readJob(last, cap);
  report(st);
  if (st.Done) return {std::move(last), std::nullopt};

  // The poll parameters are fixed by the start answer; later answers never change them.
  json::Object poll = params;
  const std::string& id_field = cap.Execution->IDField;
  if (!st.ID.empty() && !id_field.empty()) poll[id_field] = json::Value(st.ID);

  Ticker ticker(poll_every);
  for (;;) {
    if (!ticker.Wait(*job)) {
      // An interrupt is not the maximum wait running out.
      if (int sig = ctx.Signal(); sig != 0) return {std::move(last), errs::Interrupted(sig)};
      std::string within = util::FormatDuration(max_wait);
      if (last) {
        return {std::move(last),
                Error{Kind::JobTimeout,
                      fmt::format("job did not finish within {}; returning partial results", within)}};
      }
      return {std::nullopt, Error{Kind::JobTimeout, fmt::format("job did not finish within {}", within)}};
    }
    Result<transport::Response> polled = inv_->Invoke(*job, cap.Action, &poll);
    if (!polled.ok()) return {std::move(last), std::move(polled).error()};
    last = std::move(polled->Data);
    st = readJob(last, cap);
    report(st);
    if (st.Done) return {std::move(last), std::nullopt};
    ticker.Settle();
  }
}

}  // namespace drova::client
