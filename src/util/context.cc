#include "util/context.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <type_traits>

namespace drova {
namespace {

// One process-wide wake-up: any cancellation bumps this counter and wakes every
// sleeper, which then re-checks its own context. Cancellations are rare, so
// this stays cheap. It is a bare futex rather than a condition variable so that
// Cancel may run inside a signal handler: an atomic add and a system call are
// both safe there, a mutex is not.
std::atomic<uint32_t> g_wakeups{0};

void wakeAll() {
  g_wakeups.fetch_add(1);
  syscall(SYS_futex, &g_wakeups, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Waits while the counter still reads `seen`, at most until `until` on the
// steady clock (CLOCK_MONOTONIC); returns on a wake-up, a signal or the time.
void waitFor(uint32_t seen, Context::Clock::time_point until) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
  if (since < 0) since = 0;
  timespec abs{};
  abs.tv_sec = static_cast<time_t>(since / 1000000000);
  abs.tv_nsec = static_cast<long>(since % 1000000000);
  syscall(SYS_futex, &g_wakeups, FUTEX_WAIT_BITSET_PRIVATE, seen, &abs, nullptr, FUTEX_BITSET_MATCH_ANY);
}

static_assert(std::is_same_v<Context::Clock, std::chrono::steady_clock>,
              "sleeps wait on CLOCK_MONOTONIC, the steady clock's own");
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "Cancel must stay safe inside a signal handler");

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
  // The first cancellation's signal is kept: 0 means "not cancelled", so a
  // cancellation stores its signal plus one.
  int expected = 0;
  cancel_.compare_exchange_strong(expected, signal + 1);
  wakeAll();
}

Context::Reason Context::Err() const {
  bool deadline_passed = false;
  auto now = Clock::now();
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->cancel_.load() != 0) return Reason::Cancelled;
    if (c->deadline_ && now >= *c->deadline_) deadline_passed = true;
  }
  return deadline_passed ? Reason::DeadlineExceeded : Reason::None;
}

int Context::Signal() const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (int v = c->cancel_.load(); v != 0) return v - 1;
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
  for (;;) {
    // Read the counter before checking, so a cancellation in between makes
    // the wait return at once instead of being missed.
    uint32_t seen = g_wakeups.load();
    if (Done()) return false;
    auto now = Clock::now();
    if (now >= t) return true;
    auto until = t;
    if (auto dl = Deadline(); dl && *dl < until) until = *dl;
    waitFor(seen, until);
  }
}

}  // namespace drova
