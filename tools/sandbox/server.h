#pragma once

// The sandbox's HTTP side: routes, credentials, sessions, injected failures,
// connection and request counts.

#include <memory>

#include "errs/result.h"
#include "manifest/manifest.h"
#include "options.h"
#include "reply.h"

namespace drova::sandbox {

class Server {
 public:
  // `publication` is what GET /api/capabilities answers.
  Server(Options opts, const manifest::Manifest& man, Reply publication);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Bind starts listening on 127.0.0.1 at the configured port (0: a free one)
  // and gives the port.
  Result<int> Bind();
  // Run answers requests until Stop; it returns once the workers are done.
  void Run();
  // Stop may be called from any thread, also before Run.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drova::sandbox
