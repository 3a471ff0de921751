/*
 * Drives whole command lines through the command framework and checks the outcome: which command
 * ran, its arguments, the flag values, the returned error and the text printed. Two tables hold
 * the parsing and error cases and run each on a new tree, because flag values and the record of
 * what ran stay in a tree after a run. Smaller tests build bare commands for behaviour that
 * depends on a missing hook, argument check or subcommand. The last test calls the argument checks
 * directly, without executing anything.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "testing/cli_tree.h"

namespace drova::cli {
namespace {

using clitest::NewTree;
using clitest::Tree;

using Strings = std::vector<std::string>;

// A command line that must succeed. The tree's record of the run is compared with want_cmd and
// want_args; check then looks at flag values, and stays null where there is nothing more to see.
struct RunCase {
  std::string_view name;
  Strings argv;
  std::string want_cmd;  // the command that ran
  Strings want_args;
  std::function<void(const Tree&)> check = nullptr;
};

TEST(Execute, FindsCommandAndParsesFlags) {
  // Finding the command must skip flag values. In `-vo json` the v is a bool and o takes the next
  // word, so the search passes over json to reach assets. In `profile --server list set dev`, list
  // is the value of --server; it lands in the own flag of `profile set`, because the words are
  // parsed in the scope of the command finally found.
  const RunCase cases[] = {
      {"flags after the verb", {"monitor", "assets", "list", "--limit", "5", "-o", "table"},
       "drova monitor assets list", {},
       [](const Tree& t) {
         EXPECT_EQ(t.limit, "5");
         EXPECT_EQ(t.g.output, "table");
         EXPECT_FALSE(t.root->PersistentFlags().Changed("verbose"));
       }},
      {"global flag before the module", {"-o", "json", "monitor", "assets", "list"},
       "drova monitor assets list", {},
       [](const Tree& t) {
         EXPECT_EQ(t.g.output, "json");
         EXPECT_TRUE(t.root->PersistentFlags().Changed("output"));
         // The value --limit has when it is not given.
         EXPECT_EQ(t.limit, "50");
       }},
      {"combined shorthands take the next word", {"monitor", "-vo", "json", "assets", "list"},
       "drova monitor assets list", {},
       [](const Tree& t) {
         EXPECT_TRUE(t.g.verbose);
         EXPECT_EQ(t.g.output, "json");
       }},
      {"combined shorthands with the value attached", {"monitor", "assets", "list", "-vojson"},
       "drova monitor assets list", {},
       [](const Tree& t) {
         // After v, the o takes the rest of the word, json, as its value.
         EXPECT_TRUE(t.g.verbose);
         EXPECT_EQ(t.g.output, "json");
       }},
      {"equals forms", {"--output=yaml", "monitor", "assets", "list", "--limit=7", "-p=dev"},
       "drova monitor assets list", {},
       [](const Tree& t) {
         EXPECT_EQ(t.g.output, "yaml");
         EXPECT_EQ(t.limit, "7");
         // The equals sign after a shorthand is dropped: the value is dev, not =dev.
         EXPECT_EQ(t.g.profile, "dev");
       }},
      {"shorthand value glued", {"-pstaging", "version"}, "drova version", {},
       [](const Tree& t) { EXPECT_EQ(t.g.profile, "staging"); }},
      {"empty value", {"--server=", "version", "--token", ""}, "drova version", {},
       [](const Tree& t) {
         EXPECT_EQ(t.g.server, "");
         // An empty string could also mean that the flag was never given, so Changed is what shows
         // that `--server=` and `--token` with an empty word were accepted.
         EXPECT_TRUE(t.root->PersistentFlags().Changed("server"));
         EXPECT_TRUE(t.root->PersistentFlags().Changed("token"));
       }},
      {"list flags split and accumulate",
       {"--fields", "a,b", "version", "--fields=c", "--fields", "x,\"y,z\""}, "drova version", {},
       [](const Tree& t) { EXPECT_EQ(t.g.fields, (Strings{"a", "b", "c", "x", "y,z"})); }},
      {"integers in the bases of a literal", {"--max-width", "0x1F", "version"}, "drova version",
       {}, [](const Tree& t) { EXPECT_EQ(t.g.max_width, 31); }},
      {"negative integer", {"--max-width", "-12", "version"}, "drova version", {},
       [](const Tree& t) { EXPECT_EQ(t.g.max_width, -12); }},
      {"bool with explicit value", {"raw", "x", "--insecure=false", "--yes=true", "-v=1"},
       "drova raw", {"x"},
       [](const Tree& t) {
         EXPECT_FALSE(t.g.insecure);
         EXPECT_TRUE(t.root->FlagChanged("insecure"));
         EXPECT_TRUE(t.g.yes);
         EXPECT_TRUE(t.g.verbose);
       }},
      {"a bare bool takes no value", {"raw", "--yes", "false"}, "drova raw", {"false"},
       [](const Tree& t) { EXPECT_TRUE(t.g.yes); }},
      {"double dash ends the flags", {"raw", "--", "--not-a-flag", "-x"}, "drova raw",
       {"--not-a-flag", "-x"}},
      {"a lone dash is positional", {"raw", "-", "-v"}, "drova raw", {"-"},
       [](const Tree& t) { EXPECT_TRUE(t.g.verbose); }},
      {"positional between flags", {"raw", "-o", "json", "sys.ping", "{}", "--wide"}, "drova raw",
       {"sys.ping", "{}"},
       [](const Tree& t) {
         EXPECT_EQ(t.g.output, "json");
         EXPECT_TRUE(t.g.wide);
       }},
      {"own flag hides the global one",
       {"profile", "set", "dev", "--server", "http://x", "-p", "p1", "--output=csv"},
       "drova profile set", {"dev"},
       [](const Tree& t) {
         // The command's own --server takes the value and the global one stays untouched, while -p
         // still reaches the global flag.
         EXPECT_EQ(t.set_server, "http://x");
         EXPECT_EQ(t.g.server, "");
         EXPECT_EQ(t.set_output, "csv");
         EXPECT_EQ(t.g.output, "");
         EXPECT_EQ(t.g.profile, "p1");
       }},
      {"own flag before its command's name", {"profile", "--server", "list", "set", "dev"},
       "drova profile set", {"dev"},
       [](const Tree& t) { EXPECT_EQ(t.set_server, "list"); }},
      {"hidden command runs", {"debug", "a"}, "drova debug", {"a"}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewTree();
    Result<void> r = t->Run(c.argv);
    ASSERT_TRUE(r.ok()) << r.error().msg;
    EXPECT_EQ(t->ran, c.want_cmd);
    EXPECT_EQ(t->ran_args, c.want_args);
    if (c.check) c.check(*t);
  }
}

// A command line that must fail. An empty want_hint also says that the error must be plain, as
// those of the argument checks are.
struct ErrorCase {
  std::string_view name;
  Strings argv;
  std::string want_msg;
  std::string want_hint;  // empty for plain errors
};

TEST(Execute, ReportsErrorsWithoutRunning) {
  // In -vxw the v is known, so x is reported, together with the whole group. Shorthands are read
  // byte by byte: of the bytes c3 a9 the first is reported as the character U+00C3, written c3 83
  // in UTF-8, while the group is printed unchanged. In `profile set` the command's own --output
  // hides the global flag, and the global's -o is lost with it.
  const ErrorCase cases[] = {
      {"unknown long flag", {"--bogus"}, "unknown flag: --bogus", "see `drova --help`"},
      {"unknown flag with value", {"monitor", "assets", "list", "--bogus=1"},
       "unknown flag: --bogus", "see `drova monitor assets list --help`"},
      {"unknown shorthand", {"monitor", "assets", "list", "-x"},
       "unknown shorthand flag: 'x' in -x", "see `drova monitor assets list --help`"},
      {"unknown shorthand after a known one", {"version", "-vxw"},
       "unknown shorthand flag: 'x' in -vxw", "see `drova version --help`"},
      {"unknown shorthand names the whole group", {"-vZ"}, "unknown shorthand flag: 'Z' in -vZ",
       "see `drova --help`"},
      {"long flag without its value", {"monitor", "assets", "list", "--limit"},
       "flag needs an argument: --limit", "see `drova monitor assets list --help`"},
      {"shorthand without its value", {"version", "-vo"}, "flag needs an argument: 'o' in -vo",
       "see `drova version --help`"},
      {"integer that does not parse", {"--max-width", "abc"},
       "invalid argument \"abc\" for \"--max-width\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax",
       "see `drova --help`"},
      {"integer out of range", {"--max-width=999999999999999999999"},
       "invalid argument \"999999999999999999999\" for \"--max-width\" flag: strconv.ParseInt: "
       "parsing \"999999999999999999999\": value out of range",
       "see `drova --help`"},
      {"bool that does not parse names the shorthand", {"--verbose=maybe"},
       "invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax",
       "see `drova --help`"},
      {"list value with a bare quote", {"--fields", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--fields\" flag: parse error on line 1, column 2: bare "
       "\" in non-quoted-field",
       "see `drova --help`"},
      {"three dashes", {"---x"}, "bad flag syntax: ---x", "see `drova --help`"},
      {"dashes and equals", {"--=x"}, "bad flag syntax: --=x", "see `drova --help`"},
      {"dash and equals", {"-=x"}, "unknown shorthand flag: '=' in -=x", "see `drova --help`"},
      {"non-ASCII shorthand", {"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9",
       "see `drova --help`"},
      {"stray word at the root", {"nosuch"}, "unknown command \"nosuch\" for \"drova\"",
       "see `drova --help`"},
      {"stray word after a group", {"monitor", "assets", "lst"},
       "unknown command \"lst\" for \"drova monitor assets\"", "see `drova monitor assets --help`"},
      {"no subcommand after a double dash", {"profile", "--", "list"},
       "unknown command \"list\" for \"drova profile\"", "see `drova profile --help`"},
      {"the hidden global's shorthand goes with it", {"profile", "set", "dev", "-o", "csv"},
       "profile: unknown shorthand flag: 'o' in -o", "see `drova profile set --help`"},
      {"argument count", {"raw"}, "accepts between 1 and 2 arg(s), received 0", ""},
      {"exact count", {"profile", "set", "a", "b"}, "accepts 1 arg(s), received 2", ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewTree();
    Result<void> r = t->Run(c.argv);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().msg, c.want_msg);
    EXPECT_EQ(r.error().hint, c.want_hint);
    EXPECT_EQ(r.error().plain, c.want_hint.empty());
    // A refused command line runs no action and prints nothing; the error reaches the caller only
    // through the result.
    EXPECT_EQ(t->ran, "");
    EXPECT_EQ(t->out.str(), "");
    EXPECT_EQ(t->err.str(), "");
  }
}

TEST(Execute, FlagErrorHookOfTheNearestAncestor) {
  auto t = NewTree();
  // `profile set` has no hook of its own; `profile` has one, nearer than the root's.
  Result<void> r = t->Run({"profile", "set", "dev", "--bogus"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Usage);
  // The prefix comes from the hook of `profile`, while the hint names `profile set`: a hook is
  // given the command that failed, not the one it was installed on.
  EXPECT_EQ(r.error().msg, "profile: unknown flag: --bogus");
  EXPECT_EQ(r.error().hint, "see `drova profile set --help`");
  // The hook keeps the parser's error as the cause, unchanged and still plain.
  ASSERT_NE(r.error().cause, nullptr);
  EXPECT_TRUE(r.error().cause->plain);
  EXPECT_EQ(r.error().cause->msg, "unknown flag: --bogus");

  // Without any hook the parser's plain error comes back as it is.
  Command bare("tool");
  bare.run = [](Command&, const Strings&) -> Result<void> { return {}; };
  Result<void> plain = bare.Execute(Context::Background(), {"--x"});
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().plain);
  EXPECT_EQ(plain.error().msg, "unknown flag: --x");
}

TEST(Execute, HelpFlagPrintsHelpInsteadOfRunning) {
  // The third command line puts -h before the module. Find leaves it among the words for list, so
  // list's page is printed and not the root's. In the last one, help is answered before the
  // arguments are checked, so the extra word does not matter.
  for (const Strings& argv : {Strings{"monitor", "assets", "list", "-h"},
                              Strings{"monitor", "assets", "list", "--limit", "3", "--help"},
                              Strings{"-h", "monitor", "assets", "list"},
                              Strings{"monitor", "assets", "list", "-vh", "extra"}}) {
    SCOPED_TRACE(argv.back());
    auto t = NewTree();
    ASSERT_TRUE(t->Run(argv).ok());
    EXPECT_EQ(t->ran, "");
    // Each [0] is the first subcommand added, leading through monitor and assets to list. The
    // expected page is built after the run, when list already has its help flag.
    EXPECT_EQ(t->out.str(), t->root->Commands()[0]->Commands()[0]->Commands()[0]->HelpText());
  }
  // --help=false is no request for help.
  auto t = NewTree();
  ASSERT_TRUE(t->Run({"version", "--help=false"}).ok());
  EXPECT_EQ(t->ran, "drova version");
}

TEST(Execute, HelpGoesToAChosenCStream) {
  Command root("tool", "A tool");
  root.run = [](Command& c, const Strings&) -> Result<void> {
    c.PrintHelp();
    return {};
  };
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  root.SetOut(f);
  ASSERT_TRUE(root.Execute(Context::Background(), {}).ok());
  // A C stream must be repositioned between writing and reading; this also returns to the start of
  // the page.
  std::rewind(f);
  // Larger than the expected page, then cut to the bytes read, so surplus output would show in the
  // comparison.
  std::string got(256, '\0');
  got.resize(std::fread(got.data(), 1, got.size(), f));
  std::fclose(f);
  // The help flag is the only flag, and it alone brings " [flags]" into the use line. Without
  // subcommands the root gets no help command, so no list of commands appears.
  EXPECT_EQ(got, "A tool\n\nUsage:\n  tool [flags]\n\nFlags:\n  -h, --help   help for tool\n");
}

TEST(Execute, CommandWithoutActionPrintsHelp) {
  auto t = NewTree();
  // Naming a group without a further word is no error: it has no action, so its own page is
  // printed.
  ASSERT_TRUE(t->Run({"monitor", "assets"}).ok());
  EXPECT_EQ(t->ran, "");
  EXPECT_EQ(t->out.str(), t->root->Commands()[0]->Commands()[0]->HelpText());
}

TEST(Execute, RootWithoutArgumentCheckRejectsUnknownWords) {
  Command root("tool");
  // The subcommand is needed: without one, the root would take any word as an argument.
  root.AddCommand(std::make_unique<Command>("sub", "A subcommand"))->run =
      [](Command&, const Strings&) -> Result<void> { return {}; };
  // The word is refused while the command is being found, before flags are parsed, so -h does not
  // turn this into a help page. Find knows -h as a bool, so nope is not taken for its value.
  Result<void> r = root.Execute(Context::Background(), {"-h", "nope"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().plain);
  EXPECT_EQ(r.error().msg, "unknown command \"nope\" for \"tool\"");
}

TEST(Execute, ContextAndErrorsOfTheActionPassThrough) {
  auto t = NewTree();
  ContextPtr ctx = Context::Background();
  ContextPtr seen;
  Command* version = t->root->Commands()[3].get();
  // Guards the index used above, which depends on the order in which the tree adds its commands.
  ASSERT_EQ(version->Name(), "version");
  version->run = [&seen](Command& c, const Strings&) -> Result<void> {
    seen = c.Context();
    return Error{Kind::Auth, "no credential"};
  };
  Result<void> r = t->root->Execute(ctx, {"version"});
  ASSERT_FALSE(r.ok());
  // The action's error must come back as it is, untouched by the flag error hook.
  EXPECT_EQ(r.error().kind, Kind::Auth);
  EXPECT_EQ(r.error().msg, "no credential");
  // The subcommand reads the context from the root, where Execute stored it.
  EXPECT_EQ(seen, ctx);
}

TEST(Execute, ThrowingActionBecomesAnError) {
  Command root("tool");
  root.run = [](Command&, const Strings&) -> Result<void> { throw std::runtime_error("boom"); };
  Result<void> r = root.Execute(Context::Background(), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "internal error: boom");
}

TEST(Execute, SurvivesOddArguments) {
  // Nothing here may crash or throw; the outcome itself does not matter.
  const Strings odd = {"", "-", "--", "---", "-=", "--=", "-\x01", "-o=", "--output", "-vvv",
                       "=", "-h=x", "--help=maybe", "\xff", "-\xff", "--\xff=\xfe", "monitor"};
  // The 17 words give 289 ordered pairs. Each pair makes two command lines on one tree, so the
  // second also meets what the first left behind.
  for (const std::string& a : odd) {
    for (const std::string& b : odd) {
      auto t = NewTree();
      (void)t->Run({a, b});
      (void)t->Run({"monitor", "assets", a, "list", b});
    }
  }
  // The loops hold no expectation; a crash or an escaping exception is what would fail the test.
  SUCCEED();
}

// Only NoArgs uses cmd, whose path it puts in the message; the counting checks ignore it.
TEST(Args, CountChecksArePlainErrors) {
  Command cmd("tool");
  const Strings two = {"a", "b"};
  EXPECT_TRUE(ExactArgs(2)(cmd, two).ok());
  EXPECT_EQ(ExactArgs(1)(cmd, two).error().msg, "accepts 1 arg(s), received 2");
  EXPECT_TRUE(MaximumNArgs(2)(cmd, two).ok());
  EXPECT_EQ(MaximumNArgs(1)(cmd, two).error().msg, "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(MinimumNArgs(3)(cmd, two).error().msg, "requires at least 3 arg(s), only received 2");
  EXPECT_EQ(NoArgs()(cmd, two).error().msg, "unknown command \"a\" for \"tool\"");
  EXPECT_TRUE(ExactArgs(1)(cmd, {"a"}).ok());
  EXPECT_TRUE(MaximumNArgs(1)(cmd, two).error().plain);
}

}  // namespace
}  // namespace drova::cli
