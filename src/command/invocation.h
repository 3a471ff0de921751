#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"

namespace drova::command {

// The values of the global options of one invocation. The flag parser fills
// them while it reads the command line; from then on they are only read. An
// empty text means the option was not given; the configuration layers then
// decide.
struct GlobalOptions {
  std::string profile;
  std::string server;
  std::string token;
  std::string space;
  std::string output;
  std::vector<std::string> fields;
  std::string items;
  std::string sort_by;
  bool no_headers = false;
  bool wide = false;
  std::string template_text;
  std::string timeout;
  bool yes = false;
  bool verbose = false;
  bool insecure = false;
  bool no_colour = false;
  int64_t max_width = 0;
};

// The streams of one invocation: everything it reads and writes, help pages
// and prompts included, goes through them.
struct Streams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// Writes "warning: <text>\n" to `err` and flushes it, so that the warning
// comes before anything written after it on the other stream.
void writeWarning(std::FILE* err, std::string_view text);

// Invocation is what one run of the program was given: its global options,
// the manifest it runs against and its streams. None of it changes once the
// command line is parsed, and no command can change it. It refers to the
// options and the manifest without owning them: whoever builds it keeps both
// alive for as long as it is used.
class Invocation {
 public:
  Invocation(const GlobalOptions& options, const manifest::Manifest& manifest, Streams streams)
      : options_(&options), manifest_(&manifest), streams_(streams) {}

  const GlobalOptions& options() const { return *options_; }
  const manifest::Manifest& manifest() const { return *manifest_; }
  std::FILE* in() const { return streams_.in; }
  std::FILE* out() const { return streams_.out; }
  std::FILE* err() const { return streams_.err; }

  // Writes "warning: <text>\n" to the error stream.
  void warn(std::string_view text) const { writeWarning(streams_.err, text); }

 private:
  const GlobalOptions* options_;
  const manifest::Manifest* manifest_;
  Streams streams_;
};

}  // namespace drova::command
