#include "util/signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace drova {
namespace {

// The context the handler cancels. Context::Cancel only stores an atomic and
// wakes sleepers with a system call, so it may run inside the handler itself:
// no watcher thread is needed, and a process that never gets a signal never
// pays for one.
std::atomic<Context*> g_watched{nullptr};

extern "C" void onSignal(int sig) {
  int saved = errno;
  if (Context* ctx = g_watched.load()) ctx->Cancel(sig);
  errno = saved;
}

}  // namespace

struct SignalWatch::State {
  std::shared_ptr<Context> ctx;
};

SignalWatch::SignalWatch(std::shared_ptr<Context> ctx) : state_(std::make_unique<State>()) {
  state_->ctx = std::move(ctx);
  g_watched.store(state_->ctx.get());
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

SignalWatch::~SignalWatch() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGINT, &dfl, nullptr);
  sigaction(SIGTERM, &dfl, nullptr);
  g_watched.store(nullptr);
}

}  // namespace drova
