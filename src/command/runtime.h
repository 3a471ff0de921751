#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "manifest/manifest.h"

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

// Runtime is what every command of one invocation shares: the global options,
// the manifest and the two output streams, set by the root command. The
// configuration, credential, transport and client are filled the first time a
// command needs the server.
struct Runtime {
  globals* G = nullptr;
  const manifest::Manifest* Man = nullptr;
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;
};

}  // namespace drova::command
