#include "util/context.h"

#include <condition_variable>
#include <mutex>

namespace drova {
namespace {

// One process-wide wake-up: any cancellation wakes every sleeper, which then
// re-checks its own context. Cancellations are rare, so this stays cheap.
std::mutex g_mu;
std::condition_variable g_cv;

}  // namespace

std::shared_ptr<Context> Context::Background() { return std::make_shared<Context>(); }

std::shared_ptr<Context> Context::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<Context>();
  child->parent_ = shared_from_this();
  child->deadline_ = deadline;
  return child;
}

std::shared_ptr<Context> Context::WithCancel() const {
  auto child = std::make_shared<Context>();
  child->parent_ = shared_from_this();
  return child;
}

void Context::Cancel(int signal) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!cancelled_.load()) signal_.store(signal);
    cancelled_.store(true);
  }
  g_cv.notify_all();
}

Context::Reason Context::Err() const {
  bool deadline_passed = false;
  auto now = Clock::now();
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->cancelled_.load()) return Reason::Cancelled;
    if (c->deadline_ && now >= *c->deadline_) deadline_passed = true;
  }
  return deadline_passed ? Reason::DeadlineExceeded : Reason::None;
}

int Context::Signal() const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->cancelled_.load()) return c->signal_.load();
  }
  return 0;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->deadline_ && (!best || *c->deadline_ < *best)) best = c->deadline_;
  }
  return best;
}

bool Context::Sleep(Clock::duration d) const { return SleepUntil(Clock::now() + d); }

bool Context::SleepUntil(Clock::time_point t) const {
  std::unique_lock<std::mutex> lock(g_mu);
  for (;;) {
    if (Done()) return false;
    auto now = Clock::now();
    if (now >= t) return true;
    auto until = t;
    if (auto dl = Deadline(); dl && *dl < until) until = *dl;
    g_cv.wait_until(lock, until);
  }
}

}  // namespace drova
