#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "auth/credential.h"
#include "auth/store.h"
#include "client/client.h"
#include "command/invocation.h"
#include "config/config.h"
#include "errs/result.h"
#include "manifest/manifest.h"
#include "render/renderer.h"
#include "transport/rest.h"
#include "util/logger.h"

namespace drova::command {

// A renderer and the options it renders with.
struct Selected {
  const render::Renderer* renderer = nullptr;
  render::Options options;
};

// Runtime is what every command of one invocation shares: the invocation
// itself, fixed before any command runs, and the services built from it the
// first time a command needs the configuration, the credential or the server.
//
// Ownership and lifetime. run() owns the global options, the Runtime and the
// command tree, and its caller keeps the manifest alive; the tree's commands
// point at the Runtime, which must outlive every use of the tree. After a successful
// resolve the Runtime owns the services until it is destroyed: the
// configuration, the credential, the credential store, and shared ownership
// of the logger, the base transport and the client. The client owns the
// invoker chain; the chain shares the base transport and the logger. Nothing
// in the chain points back at the Runtime (the workspace selection warns on
// the error stream itself), so the client may be shared, as the MCP server
// does, and may outlive the Runtime; it needs only the manifest and the error
// stream to stay open. resolve is not synchronised: call it from one thread.
class Runtime {
 public:
  explicit Runtime(Invocation invocation) : invocation_(invocation) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const Invocation& invocation() const { return invocation_; }
  const GlobalOptions& options() const { return invocation_.options(); }
  const manifest::Manifest& manifest() const { return invocation_.manifest(); }
  std::FILE* in() const { return invocation_.in(); }
  std::FILE* out() const { return invocation_.out(); }
  std::FILE* err() const { return invocation_.err(); }
  // Writes "warning: <text>\n" to the error stream.
  void warn(std::string_view text) const { invocation_.warn(text); }

  // resolve loads configuration and credential and builds the transport, the
  // invoker chain and the client; a second call after a successful one does
  // nothing. A failed call keeps none of the services.
  Result<void> resolve();
  // resolveToSend is resolve for a command that is about to talk to the
  // server. It also refuses, before anything is sent: a profile named by
  // flag, environment or project file that exists in neither file; a stored
  // credential that a project file would send to another server than its
  // profile's, or with certificate checks switched off; a token holding a
  // control character.
  Result<void> resolveToSend();
  bool resolved() const { return services_.has_value(); }

  // The services. Each may be asked for only after a successful resolve.
  const config::Config& config() const;
  const auth::Resolved& credential() const;
  auth::Store& store();
  util::Logger& logger() const;
  const std::shared_ptr<const client::Client>& client() const;
  // The HTTP transport beneath the chain, for requests outside the
  // capability calls (the server's published manifest).
  bool hasTransport() const { return services_ && services_->transport; }
  transport::REST& transport();

  util::Level logLevel() const {
    return options().verbose ? util::Level::Debug : util::Level::Warn;
  }

  // The format of this invocation: --output, else the configured output, else
  // table on a terminal and json elsewhere.
  Result<Selected> renderer() const;
  // The same without configuration when the runtime is not resolved.
  Result<Selected> rendererLenient() const;

 private:
  struct Services {
    config::Config config;
    auth::Resolved credential;
    std::unique_ptr<auth::FileStore> store;
    std::shared_ptr<util::Logger> logger;
    std::shared_ptr<transport::REST> transport;
    std::shared_ptr<const client::Client> client;
  };

  Result<Services> loadSettings() const;
  void buildClient(Services& services) const;

  Invocation invocation_;
  std::optional<Services> services_;
};

}  // namespace drova::command
