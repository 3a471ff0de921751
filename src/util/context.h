#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace drova {

// Context carries the cancellation of one invocation (an interrupt, a
// termination request) and an optional deadline (a job's maximum wait). Every
// server call, retry wait and job poll takes one and stops early when it ends.
// Safe to read and cancel from any thread. Always held by shared_ptr.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Reason { None, Cancelled, DeadlineExceeded };

  // A fresh context with no deadline that only Cancel ends.
  static std::shared_ptr<Context> Background();

  // A child that ends when this one does or when `deadline` passes.
  std::shared_ptr<Context> WithDeadline(Clock::time_point deadline) const;
  std::shared_ptr<Context> WithTimeout(Clock::duration d) const {
    return WithDeadline(Clock::now() + d);
  }
  // A child that can be cancelled on its own.
  std::shared_ptr<Context> WithCancel() const;

  // Cancel ends the context; `signal` names the signal that asked for it (0
  // for none). The first cancellation's signal is the one kept. Safe to call
  // from a signal handler.
  void Cancel(int signal = 0);
  // The signal that cancelled this context or its nearest cancelled ancestor;
  // 0 when none did (not cancelled, a deadline, or a cancellation of code's own).
  int Signal() const;
  bool Done() const { return Err() != Reason::None; }
  // Why the context ended: an explicit cancellation anywhere up the chain wins
  // over a passed deadline.
  Reason Err() const;
  // The nearest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // Waits for `d` or until the context ends; true when the full time passed.
  bool Sleep(Clock::duration d) const;
  // Waits until `t` or until the context ends; true when `t` was reached.
  bool SleepUntil(Clock::time_point t) const;

  Context() = default;

 private:
  std::shared_ptr<const Context> parent_;
  std::optional<Clock::time_point> deadline_;
  // 0 while not cancelled; otherwise the cancelling signal plus one.
  std::atomic<int> cancel_{0};
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace drova
