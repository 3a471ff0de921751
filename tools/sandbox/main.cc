// drova-sandbox: a stand-in platform server on loopback for tests, demos and
// benchmarks. See Usage() in options.cc for the flags.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "options.h"
#include "publish.h"
#include "server.h"

using namespace drova;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Result<sandbox::Options> opts = sandbox::ParseOptions(args);
  if (!opts) {
    std::fprintf(stderr, "drova-sandbox: %s\nrun drova-sandbox --help for the flags\n",
                 opts.error().text().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(std::string(sandbox::Usage()).c_str(), stdout);
    return 0;
  }
  const Result<manifest::Manifest>& man = manifest::Embedded();
  if (!man) {
    std::fprintf(stderr, "drova-sandbox: embedded manifest is invalid: %s\n",
                 man.error().text().c_str());
    return 1;
  }
  Result<sandbox::Reply> publication = sandbox::Publication(*opts);
  if (!publication) {
    std::fprintf(stderr, "drova-sandbox: %s\n", publication.error().text().c_str());
    return 2;
  }

  // Signals are taken by one thread with sigwait, so the server's threads,
  // created after this, never see them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sandbox::Server server(std::move(*opts), *man, std::move(*publication));
  Result<int> port = server.Bind();
  if (!port) {
    std::fprintf(stderr, "drova-sandbox: %s\n", port.error().text().c_str());
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", *port);
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // A signal that lands before the accept loop runs would be lost by a
    // single stop, so keep asking until the loop has ended.
    while (!done) {
      server.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server.Run();
  done = true;
  // Wake the watcher if the server ended without a signal.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  return 0;
}
