#include "util/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace drova {
namespace {

// The handler may only do async-signal-safe work: it writes one byte to a pipe,
// and a watcher thread does the cancelling.
int g_pipe_write = -1;

extern "C" void onSignal(int sig) {
  int saved = errno;
  if (g_pipe_write >= 0) {
    char b = static_cast<char>(sig);  // SIGINT and SIGTERM fit a byte, and neither is 0
    ssize_t n = write(g_pipe_write, &b, 1);
    (void)n;
  }
  errno = saved;
}

}  // namespace

struct SignalWatch::State {
  std::shared_ptr<Context> ctx;
  int fds[2] = {-1, -1};
  std::thread watcher;
  struct sigaction old_int {}, old_term {};
};

SignalWatch::SignalWatch(std::shared_ptr<Context> ctx) : state_(std::make_unique<State>()) {
  state_->ctx = std::move(ctx);
  if (pipe2(state_->fds, O_CLOEXEC) != 0) return;
  g_pipe_write = state_->fds[1];
  State* st = state_.get();
  st->watcher = std::thread([st] {
    char b;
    for (;;) {
      ssize_t n = read(st->fds[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // 0: the watch is being released
      st->ctx->Cancel(b);
    }
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &st->old_int);
  sigaction(SIGTERM, &sa, &st->old_term);
}

SignalWatch::~SignalWatch() {
  if (state_->fds[1] < 0) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGINT, &dfl, nullptr);
  sigaction(SIGTERM, &dfl, nullptr);
  g_pipe_write = -1;
  char stop = 0;
  ssize_t n = write(state_->fds[1], &stop, 1);
  (void)n;
  if (state_->watcher.joinable()) state_->watcher.join();
  close(state_->fds[0]);
  close(state_->fds[1]);
}

}  // namespace drova
