#pragma once

// Runs the built program as a subprocess with its own HOME, configuration
// folder, working folder, environment and standard streams, and captures what
// it writes and how it exits.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace drova::e2e {

// A temporary folder removed with everything in it when the object dies.
using TempDir = drova::testing::TempDir;

enum class Stream { Pipe, Tty, Null, File };

struct RunOptions {
  std::vector<std::string> args;             // without the program name
  std::map<std::string, std::string> env;    // added to the clean base environment
  std::optional<std::string> cwd;            // default: the home folder
  std::string input;                         // written to stdin (Pipe or File)
  Stream in = Stream::Pipe;                  // Tty: a pseudo-terminal with nothing typed
  bool outTty = false;                       // stdout on a pseudo-terminal
  bool errTty = false;                       // stderr on a pseudo-terminal
  bool sharedTty = false;                    // stdout and stderr on one pseudo-terminal, read into out
  std::chrono::milliseconds timeout{20000};  // killed after this
  std::string program;                       // default: the drova binary
  // Sent to the process after this long (e.g. SIGINT), if set.
  std::optional<std::pair<std::chrono::milliseconds, int>> signal;
};

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;          // exit status, or 128+signal
  bool timedOut = false;
};

// Exec gives the program a fresh HOME and DROVA_CONFIG_DIR inside `home` unless
// the options set them, PATH from this process, LANG=C.UTF-8, and nothing else
// of this process's environment.
RunResult Exec(const TempDir& home, const RunOptions& opts);

// Shorthand: args only, stdin an empty pipe.
RunResult Exec(const TempDir& home, std::vector<std::string> args, std::string input = "");

std::string DrovaBin();
std::string SourceDir();

}  // namespace drova::e2e
