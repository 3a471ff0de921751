#pragma once

// The sandbox's command line: where it listens, what it publishes, what it
// demands of callers and how chosen actions misbehave.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

namespace drova::sandbox {

// How an action misbehaves when told to with --fail.
enum class ShapeKind {
  Envelope,        // {"error":{"code","message"}} at any status
  EnvelopeNull,    // {"error":null} at a failing status
  HtmlMissing,     // the missing-service page
  HtmlValidation,  // the parameter-rejection page
  HtmlOther,       // any other error page
  HtmlNoPre,       // an HTML page without <pre>
  Status,          // a bare status, plain text or empty body
  NotJson,         // 200 with a body that is not JSON
  Empty,           // 200 with an empty body
  Slow,            // wait, then answer normally
  Cut,             // Content-Length larger than the body, then close
  Reset,           // close the connection without answering
  Flaky,           // fail `times` times with `then`, then answer normally
  Size,            // 200 with a JSON text of exactly `bytes` bytes
  Endless,         // 200 with a chunked body that never ends
  Trickle,         // 200 with the usual body, one byte every `ms` milliseconds
  DeepJson,        // 200 with JSON nested `bytes` levels deep that breaks off there
  Redirect,        // `status` (a 3xx) with a Location on another host
};

struct Shape {
  ShapeKind kind = ShapeKind::Empty;
  int status = 0;         // 0: the usual status of the kind (and of the code)
  std::string code;       // Envelope
  std::string message;    // Envelope; empty: the usual text for the code
  bool emptyBody = false; // Status
  int ms = 0;             // Slow, Trickle
  int times = 0;          // Flaky
  int bytes = 0;          // Size; DeepJson: the depth
  std::shared_ptr<const Shape> then;  // Flaky
};

// ParseShape reads envelope:CODE[@STATUS][:MESSAGE], envelope-null[@STATUS],
// html-missing, html-validation, html-other, html-nopre (each with an optional
// @STATUS), status:N[:empty], notjson, empty, slow:MS, cut, reset and
// flaky:N:SHAPE, size:N, endless, trickle:MS, deepjson:N and redirect:STATUS.
Result<Shape> ParseShape(std::string_view text);

// What GET /api/capabilities answers.
enum class Publish {
  Same,        // the embedded document, byte for byte
  None,        // 404
  Html,        // an HTML error page
  Envelope,    // 403 with an error envelope
  Broken,      // a body that is not JSON
  Invalid,     // JSON that fails validation (no manifestVersion)
  NewerMinor,  // minor version + 1 and one capability the client lacks
  OlderMinor,  // minor version - 1 (where there is one) and one capability fewer
  OtherMajor,  // major version + 1, same capabilities
  Missing,     // one capability removed
  Renamed,     // one capability under another id
  Rebound,     // one capability bound to another action
};

struct Options {
  int port = 4400;
  Publish publish = Publish::Same;
  std::string publishTarget;   // the capability id that missing/renamed/rebound change
  std::string publishVersion;  // replaces the published manifestVersion
  bool requireAuth = false;
  std::vector<std::string> tokens;      // accepted tokens; empty: any non-empty one
  std::vector<std::string> workspaces;  // extra workspaces besides the seeded ones
  double jobSeconds = 4;
  std::vector<std::pair<std::string, Shape>> fails;  // action (or capability id), shape
  std::vector<std::string> missing;  // actions (or capability ids) the server lacks
  bool verbose = false;
  bool stats = false;
  uint64_t seed = 1;
  bool help = false;
};

// ParseOptions reads the arguments after the program name; `--name value` and
// `--name=value` both work. The error is a plain message for the usage line.
Result<Options> ParseOptions(std::span<const std::string> args);

// The text of --help.
std::string_view Usage();

}  // namespace drova::sandbox
