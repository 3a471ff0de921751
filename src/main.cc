/*
 * Passes the arguments after the program name, the embedded manifest and the standard streams to
 * command::run, whose result becomes the exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "command/entry.h"
#include "manifest/manifest.h"
#include "util/process.h"

int main(int argc, char** argv) {
  drova::util::ProtectProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  return drova::command::run(args, drova::manifest::Embedded(), {stdin, stdout, stderr},
                             drova::command::Teardown::LeaveToExit);
}
