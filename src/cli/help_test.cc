/*
 * Compares help pages with their expected text, character by character, because padding and blank
 * lines are part of the layout. Most tests send a command line through the sample tree from
 * NewTree and read what it printed, so routing to the right command is covered along with the
 * rendering. The last test builds a small tree by hand and calls HelpText directly, to reach
 * layout cases in isolation. Pages for commands below the root end with the shared list of global
 * flags, so a change to the sample tree's root flags must be repeated in these texts.
 */
#include <gtest/gtest.h>

#include "cli/command.h"
#include "testing/cli_tree.h"

namespace drova::cli {
namespace {

using clitest::NewTree;
using Strings = std::vector<std::string>;

// The root's persistent flags as every command below the root lists them.
constexpr std::string_view kGlobalFlags =
    R"(      --fields strings             Only these fields, comma separated
      --insecure                   Skip TLS verification
      --items string               Dotted path to the rows to emit, e.g. response.detections
      --max-width int              Truncate cells at this width (0 = format default)
      --no-color                   Disable colour
      --no-headers                 Omit the header row
  -o, --output string              Output format: csv|json|ndjson|plain|table|template|tsv|yaml
  -p, --profile string             Profile to use
      --server string              Server base URL
      --sort string                Sort rows by field (prefix with - for descending)
      --space drova space --help   Workspace / organisation (changes the session; see drova space --help)
      --template string            Template text, used with --output template
      --timeout string             Request timeout, e.g. 30s
      --token drova auth login     Credential (prefer DROVA_TOKEN or drova auth login)
  -v, --verbose                    Debug logs to stderr
      --wide                       Do not truncate cell values
      --yes                        Confirm a write or destructive capability
)";

// Builds a new tree for each page, because parsing writes to the variables bound to the flags and
// marks them changed; a shared tree would carry that into the next page.
std::string helpOf(const Strings& argv) {
  auto t = NewTree();
  Result<void> r = t->Run(argv);
  // The error is read only when the check fails, since the streamed part of a gtest assertion is
  // not evaluated on success.
  EXPECT_TRUE(r.ok()) << r.error().msg;
  // Asking for help must leave ran empty, also when the page is that of a command with an action
  // of its own.
  EXPECT_EQ(t->ran, "");
  return t->out.str();
}

// The root's persistent flags appear under Flags here, because ScopeOf counts a command's own
// persistent flags as local; without a parent there is no Global Flags section. The words after
// --space and --token come from backquoted parts of their usage texts. --space has the widest left
// part, 32 characters, and three spaces after it set the usage column for the whole list.
TEST(Help, RootPage) {
  const std::string want = R"(drova — command surface for the Drova platform

EXIT CODES
  0 ok   2 usage

Usage:
  drova [flags]
  drova [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  monitor     Monitoring
  profile     Manage named profiles
  raw         Invoke any action
  version     Print the version

Flags:
      --fields strings             Only these fields, comma separated
  -h, --help                       help for drova
      --insecure                   Skip TLS verification
      --items string               Dotted path to the rows to emit, e.g. response.detections
      --max-width int              Truncate cells at this width (0 = format default)
      --no-color                   Disable colour
      --no-headers                 Omit the header row
  -o, --output string              Output format: csv|json|ndjson|plain|table|template|tsv|yaml
  -p, --profile string             Profile to use
      --server string              Server base URL
      --sort string                Sort rows by field (prefix with - for descending)
      --space drova space --help   Workspace / organisation (changes the session; see drova space --help)
      --template string            Template text, used with --output template
      --timeout string             Request timeout, e.g. 30s
      --token drova auth login     Credential (prefer DROVA_TOKEN or drova auth login)
  -v, --verbose                    Debug logs to stderr
      --wide                       Do not truncate cell values
      --yes                        Confirm a write or destructive capability

Use "drova [command] --help" for more information about a command.
)";
  EXPECT_EQ(helpOf({}), want);  // the root's action prints its help
  // The flag and the help command must give the same page as the bare call.
  EXPECT_EQ(helpOf({"--help"}), want);
  EXPECT_EQ(helpOf({"help"}), want);
}

// The two flag lists are rendered by separate calls, so each has its own column width: usage
// starts after 24 characters under Flags and after 35 under Global Flags. The default "50" is in
// quotes because --limit is a string flag.
TEST(Help, VerbPageListsOwnAndGlobalFlags) {
  const std::string want = R"(List assets

Usage:
  drova monitor assets list [flags]

Flags:
  -h, --help            help for list
      --limit string    Page size (default "50")
      --status string   Asset status [up|down]
      --wait            Poll until the job completes

Global Flags:
)" + std::string(kGlobalFlags);
  EXPECT_EQ(helpOf({"monitor", "assets", "list", "--help"}), want);
  EXPECT_EQ(helpOf({"help", "monitor", "assets", "list"}), want);
}

// Without an action the "[flags]" usage line is missing and only the "[command]" line remains.
// Naming the group alone prints its page and counts as success.
TEST(Help, GroupWithoutActionShowsOnlyTheCommandUsage) {
  // kGlobalFlags already ends with a line break, so the one that opens the last raw string yields
  // the blank line before the closing hint.
  const std::string want = R"(Assets capabilities

Usage:
  drova monitor assets [command]

Available Commands:
  get         Get one asset
  list        List assets

Flags:
  -h, --help   help for assets

Global Flags:
)" + std::string(kGlobalFlags) +
                           R"(
Use "drova monitor assets [command] --help" for more information about a command.
)";
  EXPECT_EQ(helpOf({"monitor", "assets"}), want);
  EXPECT_EQ(helpOf({"help", "monitor", "assets"}), want);
}

// The command defines --server and --output itself. ScopeOf collects local flags first and skips
// inherited ones with a name already taken, so the root's versions must vanish from the global
// list.
TEST(Help, OwnFlagLeavesTheGlobalListing) {
  std::string page = helpOf({"profile", "set", "-h"});
  const std::string head = R"(Create or update a profile

Usage:
  drova profile set <name> [flags]

Flags:
  -h, --help            help for set
      --output string   Default output format
      --server string   Server base URL of the profile

Global Flags:
)";
  // Has to be an ASSERT: substr below throws when the page is shorter than the expected head.
  ASSERT_EQ(page.substr(0, head.size()), head);
  std::string globals = page.substr(head.size());
  EXPECT_EQ(globals.find("--server"), std::string::npos);
  // Searches for "--output string" with its type word, because the usage text of --template also
  // mentions --output and stays in the list.
  EXPECT_EQ(globals.find("--output string"), std::string::npos);
  // An inherited flag that is not redefined keeps its line, at the same column as on other pages.
  EXPECT_NE(globals.find("  -p, --profile string             Profile to use\n"), std::string::npos);
}

TEST(Help, CompletionPages) {
  std::string page = helpOf({"completion", "--help"});
  const std::string head = R"(Generate the autocompletion script for drova for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  drova completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion
)";
  // Only the beginning is compared; the global flags that follow are covered by the tests above.
  EXPECT_EQ(page.substr(0, head.size()), head);

  page = helpOf({"completion", "bash", "-h"});
  // The usage line for bash has no "[flags]", although the command has flags, while the one for
  // zsh below does.
  EXPECT_NE(page.find("\n\nUsage:\n  drova completion bash\n\nFlags:\n"
                      "  -h, --help              help for bash\n"
                      "      --no-descriptions   disable completion descriptions\n"),
            std::string::npos);
  page = helpOf({"completion", "zsh", "-h"});
  EXPECT_NE(page.find("\n\nUsage:\n  drova completion zsh [flags]\n"), std::string::npos);
}

// Layout rules on a bare tree: no description, a leaf without action, flag
// defaults, hidden entries, multi-line usage, long names.
TEST(Help, LayoutRules) {
  // These variables are bound to flags of root, so they must stay alive as long as flags are set
  // through it.
  std::string s;
  int64_t n = 0;
  bool b = false;
  std::vector<std::string> l;
  Command root("tool");
  FlagSet& f = root.Flags();
  f.String(&s, "name", 'n', "x\"y", "Name\nsecond line");
  f.Int(&n, "count", 'c', 4, "How many");
  f.Bool(&b, "force", 0, true, "Force `it`");
  f.StringList(&l, "tags", 0, {"a", "b"}, "Tags");
  std::string secret;
  f.String(&secret, "secret", 0, "", "Hidden")->hidden = true;
  // The 18-character name exceeds the minimum of 11, so the name column grows to 18 for all
  // entries.
  auto* sub = root.AddCommand(std::make_unique<Command>("a-rather-long-name", "Long one"));
  sub->run = [](Command&, const Strings&) -> Result<void> { return {}; };
  root.AddCommand(std::make_unique<Command>("topic", "A leaf without action"));
  // Hidden but runnable: it must be missing from both the command list and the help topics.
  auto* quiet = root.AddCommand(std::make_unique<Command>("quiet", "Hidden one"));
  quiet->hidden = true;
  quiet->run = sub->run;

  // The widest visible flag, --tags strings, takes 20 characters with its indent, so usage starts
  // after 23 and "second line" is indented by 23 spaces. Topics are padded to the longest full
  // path, "tool a-rather-long-name" with 23 characters, although that command is not a topic
  // itself. The root has no action, so its usage shows only "[command]".
  EXPECT_EQ(root.HelpText(), R"(Usage:
  tool [command]

Available Commands:
  a-rather-long-name Long one
  completion         Generate the autocompletion script for the specified shell
  help               Help about any command

Flags:
  -c, --count int      How many (default 4)
      --force it       Force it (default true)
  -h, --help           help for tool
  -n, --name string    Name
                       second line (default "x\"y")
      --tags strings   Tags (default [a,b])

Additional help topics:
  tool topic              A leaf without action

Use "tool [command] --help" for more information about a command.
)");
  // A leaf without action shows only its description.
  EXPECT_EQ(root.Commands()[1]->HelpText(), "A leaf without action\n\n");
}

}  // namespace
}  // namespace drova::cli
