// The command-line framework on any arguments (the input cut at NUL bytes)
// over a small command tree shaped like the program's: a root with the
// global options, a module with a group and verbs, a command with its own
// flags hiding global ones, a hidden command, and the completion commands the
// framework adds. It must run at most one command or fail with an error that
// says something, and a second run on a new tree must do the same.

#include <string>
#include <vector>

#include "testing/cli_tree.h"
#include "fuzz_check.h"

using namespace drova;

namespace {

std::string runOnce(const std::vector<std::string>& argv) {
  std::unique_ptr<cli::clitest::Tree> t = cli::clitest::NewTree();
  Result<void> r = t->Run(argv);
  if (!r.ok()) {
    fuzz::Check(!r.error().text().empty(), "a failure without a message");
    return "error: " + r.error().text() + "\n" + r.error().hint;
  }
  std::string out = "ran " + t->ran + "\n";
  for (const std::string& a : t->ran_args) out += a + "\n";
  return out + t->limit + "\n" + t->g.output + "\n" + t->out.str() + t->err.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> argv = fuzz::Split(fuzz::Text(data, size));
  const std::string first = runOnce(argv);
  fuzz::Check(runOnce(argv) == first, "the same arguments run differently on a new tree", first);
  return 0;
}
