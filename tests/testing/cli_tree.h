/*
 * Builds a command tree whose flags and actions write into one Tree object, so that a test can run
 * a command line and then look at what was parsed. NewTree wires everything; Run hands the words
 * to the root, flag values land in the bound fields, and the verbs' shared action stores the path
 * and arguments of the command that was reached. Modules print their help instead, and wrong words
 * or flags come back as usage errors with a hint. Flags and actions hold raw pointers into the
 * Tree, so it must stay at its address for as long as commands run.
 */
#pragma once

// For the tests of this folder: a small command tree shaped like the
// program's real one (a root with the global options, a module with a group
// and verbs, a command whose own --server hides the global one), recording
// which command ran with which arguments.

#include <fmt/format.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "util/format.h"

namespace drova::cli::clitest {

// Targets of the root's persistent flags, kept apart from the fields that single commands bind in
// Tree.
struct Globals {
  std::string profile, server, token, space, output, items, sort, tmpl, timeout;
  std::vector<std::string> fields;
  bool no_headers = false, wide = false, yes = false, verbose = false, insecure = false,
       no_color = false;
  int64_t max_width = 0;
};

// Moving a Tree to another object would leave its flags and actions writing to the old one, so
// pass around the unique_ptr from NewTree instead.
struct Tree {
  std::unique_ptr<Command> root;
  Globals g;
  // Still empty after a first Run when no recording action was reached, as with help or a usage
  // error.
  std::string ran;  // the path of the command whose action ran
  std::vector<std::string> ran_args;
  // set_server and set_output belong to `profile set`; having them apart from g.server and
  // g.output lets a test see which of two flags with the same name took the value.
  std::string limit, status, set_server, set_output;
  bool wait = false;
  std::ostringstream out, err;

  // Nothing is cleared first: ran, ran_args and the text in out and err carry over from an earlier
  // Run on the same tree.
  Result<void> Run(std::vector<std::string> argv) {
    return root->Execute(Context::Background(), std::move(argv));
  }
};

// The rule of the program's root for stray words.
inline ArgsFunc UsageNoArgs() {
  // Only the first stray word is named. For `drova monitor bogus` the error says that bogus is
  // unknown for drova monitor and the hint points to that command's help.
  return [](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (args.empty()) return {};
    return Error{Kind::Usage,
                 fmt::format("unknown command {} for {}", util::Quote(args[0]),
                             util::Quote(cmd.CommandPath())),
                 {},
                 fmt::format("see `{} --help`", cmd.CommandPath())};
  };
}

inline FlagErrorFunc UsageFlagError(std::string tag) {
  // The tag is captured by value because the handler is called long after this function has
  // returned.
  return [tag](const Command& cmd, Error err) {
    // The message is copied first because err is moved in the call below, and the order in which
    // arguments are evaluated is not fixed. With the tag "profile: ", a message "bad flag" becomes
    // "profile: bad flag".
    std::string msg = err.msg;
    return errs::Wrap(Kind::Usage, tag + msg, std::move(err))
        .WithHint(fmt::format("see `{} --help`", cmd.CommandPath()));
  };
}

inline std::unique_ptr<Tree> NewTree() {
  auto t = std::make_unique<Tree>();
  // The actions capture this plain pointer; returning t hands over ownership without moving the
  // Tree, so the pointer stays good. A reference to the local t would dangle.
  Tree* tp = t.get();
  auto record = [tp](Command& c, const std::vector<std::string>& args) -> Result<void> {
    tp->ran = c.CommandPath();
    tp->ran_args = args;
    return {};
  };
  auto print_help = [](Command& c, const std::vector<std::string>&) -> Result<void> {
    c.Out() << c.HelpText();
    return {};
  };

  t->root = std::make_unique<Command>("drova", "Command surface for the Drova platform",
                                      "drova — command surface for the Drova platform\n\n"
                                      "EXIT CODES\n  0 ok   2 usage\n");
  Command& root = *t->root;
  // With this rule a mistyped module name is a usage error, while `drova` alone prints the help.
  root.args = UsageNoArgs();
  root.run = print_help;
  root.SetOut(t->out);
  root.SetErr(t->err);
  root.SetFlagErrorFunc(UsageFlagError(""));
  Globals& g = t->g;
  // A 0 in the third place means the flag has no short letter; only profile, output and verbose
  // have one.
  FlagSet& pf = root.PersistentFlags();
  pf.String(&g.profile, "profile", 'p', "", "Profile to use");
  pf.String(&g.server, "server", 0, "", "Server base URL");
  pf.String(&g.token, "token", 0, "", "Credential (prefer DROVA_TOKEN or `drova auth login`)");
  pf.String(&g.space, "space", 0, "",
            "Workspace / organisation (changes the session; see `drova space --help`)");
  pf.String(&g.output, "output", 'o', "",
            "Output format: csv|json|ndjson|plain|table|template|tsv|yaml");
  // The same eight names stand in the help text of --output, so change both together.
  pf.SetCompletions("output",
                    {"csv", "json", "ndjson", "plain", "table", "template", "tsv", "yaml"});
  pf.StringList(&g.fields, "fields", 0, {}, "Only these fields, comma separated");
  pf.String(&g.items, "items", 0, "", "Dotted path to the rows to emit, e.g. response.detections");
  pf.String(&g.sort, "sort", 0, "", "Sort rows by field (prefix with - for descending)");
  pf.Bool(&g.no_headers, "no-headers", 0, false, "Omit the header row");
  pf.Bool(&g.wide, "wide", 0, false, "Do not truncate cell values");
  pf.String(&g.tmpl, "template", 0, "", "Template text, used with --output template");
  pf.Int(&g.max_width, "max-width", 0, 0, "Truncate cells at this width (0 = format default)");
  pf.String(&g.timeout, "timeout", 0, "", "Request timeout, e.g. 30s");
  pf.Bool(&g.yes, "yes", 0, false, "Confirm a write or destructive capability");
  pf.Bool(&g.verbose, "verbose", 'v', false, "Debug logs to stderr");
  pf.Bool(&g.insecure, "insecure", 0, false, "Skip TLS verification");
  pf.Bool(&g.no_color, "no-color", 0, false, "Disable colour");

  // drova monitor assets list|get: a module, a group without action, verbs.
  auto monitor = std::make_unique<Command>("monitor", "Monitoring",
                                           "monitor — Monitoring\n\nCAPABILITIES\n  assets list\n");
  monitor->args = UsageNoArgs();
  monitor->run = print_help;
  auto assets = std::make_unique<Command>("assets", "Assets capabilities");
  assets->args = UsageNoArgs();
  auto list = std::make_unique<Command>("list", "List assets");
  list->args = UsageNoArgs();
  list->run = record;
  // The default is text because limit is a string field; the tree does not check that it is a
  // number.
  list->Flags().String(&t->limit, "limit", 0, "50", "Page size");
  list->Flags().String(&t->status, "status", 0, "", "Asset status [up|down]");
  list->Flags().SetCompletions("status", {"up", "down"});
  list->Flags().Bool(&t->wait, "wait", 0, false, "Poll until the job completes");
  auto get = std::make_unique<Command>("get", "Get one asset");
  get->args = UsageNoArgs();
  get->run = record;
  // AddCommand takes ownership and leaves the local pointer null, so a command must have its flags
  // and actions before it is added. The same order holds for each level up to the root.
  assets->AddCommand(std::move(list));
  assets->AddCommand(std::move(get));
  monitor->AddCommand(std::move(assets));
  root.AddCommand(std::move(monitor));

  // drova profile set|list: `set` has its own --server and --output; `profile`
  // turns flag errors into its own.
  auto profile = std::make_unique<Command>("profile", "Manage named profiles");
  profile->args = UsageNoArgs();
  profile->run = print_help;
  profile->SetFlagErrorFunc(UsageFlagError("profile: "));
  auto set = std::make_unique<Command>("set <name>", "Create or update a profile");
  set->args = ExactArgs(1);
  set->run = record;
  // `drova profile set x --server u` fills set_server and leaves g.server empty. Neither of these
  // two flags has a short letter, whereas the global --output also answers to -o.
  set->Flags().String(&t->set_server, "server", 0, "", "Server base URL of the profile");
  set->Flags().String(&t->set_output, "output", 0, "", "Default output format");
  // A second command called list, so tests have to compare the whole path in ran and not just the
  // last word.
  auto plist = std::make_unique<Command>("list", "List profiles");
  plist->args = UsageNoArgs();
  plist->run = record;
  profile->AddCommand(std::move(set));
  profile->AddCommand(std::move(plist));
  root.AddCommand(std::move(profile));

  auto raw = std::make_unique<Command>("raw <action> [params-json]", "Invoke any action");
  // One or two words pass, the action and optional parameters; none or three are refused. The
  // parameters are recorded as plain text, not parsed.
  raw->args = RangeArgs(1, 2);
  raw->run = record;
  root.AddCommand(std::move(raw));

  auto version = std::make_unique<Command>("version", "Print the version");
  version->args = UsageNoArgs();
  version->run = record;
  root.AddCommand(std::move(version));

  auto debug = std::make_unique<Command>("debug", "Internal diagnostics");
  // Hidden, yet it has the recording action like any other verb. No argument rule is set here, so
  // the default of Command applies.
  debug->hidden = true;
  debug->run = record;
  root.AddCommand(std::move(debug));
  return t;
}

}  // namespace drova::cli::clitest
