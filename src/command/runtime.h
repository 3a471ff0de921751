#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/credential.h"
#include "auth/store.h"
#include "client/client.h"
#include "config/config.h"
#include "errs/result.h"
#include "manifest/manifest.h"
#include "render/document.h"
#include "render/renderer.h"
#include "transport/rest.h"
#include "util/logger.h"

namespace drova::command {

// The values of the global options of one invocation. An empty text means the
// option was not given; the configuration layers then decide.
struct globals {
  std::string profile;
  std::string server;
  std::string token;
  std::string space;
  std::string output;
  std::vector<std::string> fields;
  std::string items;
  std::string sortBy;
  bool noHeaders = false;
  bool wide = false;
  std::string tmpl;
  std::string timeout;
  bool yes = false;
  bool verbose = false;
  bool insecure = false;
  bool noColour = false;
  int64_t maxWidth = 0;
};

// A renderer and the options it renders with.
struct Selected {
  const render::Renderer* renderer = nullptr;
  render::Options options;
};

// Runtime is what every command of one invocation shares. The root command
// sets G, Man, In, Out and Err (every byte the invocation reads or writes goes
// through these three streams); resolve fills the rest the first time a command
// needs the server or the credential, and owns it until the process ends.
struct Runtime {
  globals* G = nullptr;
  const manifest::Manifest* Man = nullptr;
  std::optional<config::Config> Cfg;
  auth::Resolved Cred;
  std::shared_ptr<client::Client> Cli;  // present once resolved
  std::shared_ptr<transport::REST> Base;
  std::shared_ptr<auth::Store> Store;
  std::shared_ptr<util::Logger> Log;
  std::FILE* In = stdin;
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;

  // resolve loads configuration and credential and builds the transport, the
  // invoker chain and the client; a second call does nothing.
  Result<void> resolve();
  // resolveToSend is resolve for a command that is about to talk to the
  // server. It also refuses, before anything is sent: a profile named by
  // flag, environment or project file that exists in neither file; a stored
  // credential that a project file would send to another server than its
  // profile's, or with certificate checks switched off; a token holding a
  // control character.
  Result<void> resolveToSend();
  util::Level logLevel() const { return G->verbose ? util::Level::Debug : util::Level::Warn; }

  // The format of this invocation: --output, else the configured output, else
  // table on a terminal and json elsewhere.
  Result<Selected> renderer() const;
  // The same without configuration when the runtime is not resolved.
  Result<Selected> rendererLenient() const;

  // Writes "warning: <text>\n" to Err.
  void warn(std::string_view text) const;
};

}  // namespace drova::command
