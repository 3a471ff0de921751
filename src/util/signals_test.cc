/*
 * Raises real signals in the test process to check that a watched context is cancelled by them,
 * then tests deadlines and cancellation without signals. Waits are bounded by a poll count or a
 * sleep length well above the expected delay, so a slow or missed wake-up shows as a failed
 * expectation. Each watch has its own scope because signal handlers belong to the whole process.
 */
#include "util/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace drova {
namespace {

using namespace std::chrono_literals;

// Polls for at most 200 rounds of 5 ms, about one second.
bool waitDone(const Context& ctx) {
  for (int i = 0; i < 200 && !ctx.Done(); ++i) ctx.Sleep(5ms);
  return ctx.Done();
}

TEST(SignalWatch, FirstSignalCancelsLaterOnesDoNothingMore) {
  auto ctx = Context::Background();
  {
    // The watch must exist before raise, since the default action of SIGINT would end the test
    // process.
    SignalWatch watch(ctx);
    raise(SIGINT);
    ASSERT_TRUE(waitDone(*ctx));
    EXPECT_EQ(ctx->Err(), Context::Reason::Cancelled);
    // Still alive after a second and a third signal of either kind.
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_TRUE(ctx->Done());
    // The first signal is the one the context remembers, in its children too.
    ctx->Sleep(20ms);
    EXPECT_EQ(ctx->Signal(), SIGINT);
    // This child is made after the cancellation and still reports the signal.
    EXPECT_EQ(ctx->WithTimeout(1s)->Signal(), SIGINT);
  }
  auto term = Context::Background();
  {
    SignalWatch watch(term);
    raise(SIGTERM);
    ASSERT_TRUE(waitDone(*term));
    EXPECT_EQ(term->Signal(), SIGTERM);
  }
  auto own = Context::Background();
  own->Cancel();
  EXPECT_EQ(own->Signal(), 0);
  struct sigaction now {};
  // A null new action makes sigaction only read the current one, after both watches are gone.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(SignalWatch, SignalWakesASleeperOnAnotherThread) {
  auto ctx = Context::Background();
  SignalWatch watch(ctx);
  auto start = std::chrono::steady_clock::now();
  // Starts as true so that only a Sleep that returned false can pass; it is read after join, so
  // the threads do not race.
  bool full = true;
  std::thread sleeper([&] { full = ctx->WithCancel()->Sleep(10s); });
  std::this_thread::sleep_for(20ms);
  raise(SIGTERM);
  sleeper.join();
  EXPECT_FALSE(full);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(ctx->Signal(), SIGTERM);
}

TEST(Context, DeadlineAndCancellationEndSleeps) {
  auto root = Context::Background();
  auto child = root->WithTimeout(30ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child->Sleep(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(child->Err(), Context::Reason::DeadlineExceeded);
  // The child's deadline does not travel up to its parent.
  EXPECT_FALSE(root->Done());

  auto other = root->WithCancel();
  std::thread t([root] {
    std::this_thread::sleep_for(20ms);
    root->Cancel();
  });
  EXPECT_FALSE(other->Sleep(5s));
  t.join();
  EXPECT_EQ(other->Err(), Context::Reason::Cancelled);
  // A cancellation wins over a passed deadline.
  EXPECT_EQ(child->Err(), Context::Reason::Cancelled);
}

}  // namespace
}  // namespace drova
