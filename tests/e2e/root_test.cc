// The root command end to end: help, stray arguments, bad options, exit codes.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace drova::e2e {
namespace {

// Runs the program through Exec and holds its exit code, stdout and stderr to exact text or to
// landmarks in it. Tests share no state, since each makes its own TempDir to serve as the home.
// The failure cases sit in one table, so a new message needs just a row. The completion test goes
// a step further: it feeds the printed script to a real bash and plays the part of readline.
TEST(Root, NoArgumentsPrintsHelpAndSucceeds) {
  TempDir home;
  RunResult r = Exec(home, std::vector<std::string>{});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match at the start alone, so a result of 0 means "starts with"
  // without searching the whole page.
  EXPECT_EQ(r.out.rfind("drova — command surface for the Drova platform\n\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nMODULES\n  discovery    "), std::string::npos);
  EXPECT_NE(r.out.find("\n  51 capabilities · manifest v1.0\n\nEXIT CODES\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nUsage:\n  drova [flags]\n  drova [command]\n"), std::string::npos);
  EXPECT_NE(r.out.find("  -o, --output string              Output format: "
                       "csv|json|ndjson|plain|table|template|tsv|yaml\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("      --token drova auth login     Credential (prefer DROVA_TOKEN or "
                       "drova auth login)\n"),
            std::string::npos);
  // 68 is the length of this closing line with its two newlines, so nothing may follow it. Output
  // shorter than that makes substr throw, which also fails the test.
  EXPECT_EQ(r.out.substr(r.out.size() - 68),
            "\nUse \"drova [command] --help\" for more information about a command.\n");
  // --help gives the same page.
  EXPECT_EQ(Exec(home, {"--help"}).out, r.out);
}

// A usage error exits with 2, leaves stdout empty and names in its hint the command recognised so
// far: `--bogus` alone points at `drova --help`, while `version --bogus` points at `drova version
// --help`. Messages are compared whole, so a change of wording has to be made here too.
TEST(Root, FailuresAreOneOrTwoLinesWithTheExitCodeOfTheirKind) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"stray word", {"nosuch"}, 2,
       "drova: unknown command \"nosuch\" for \"drova\"\n  hint: see `drova --help`\n"},
      {"stray word after a command", {"version", "extra"}, 2,
       "drova: unknown command \"extra\" for \"drova version\"\n"
       "  hint: see `drova version --help`\n"},
      {"unknown long option", {"--bogus"}, 2,
       "drova: unknown flag: --bogus\n  hint: see `drova --help`\n"},
      {"unknown option names the command parsed", {"version", "--bogus"}, 2,
       "drova: unknown flag: --bogus\n  hint: see `drova version --help`\n"},
      {"unknown shorthand", {"-x"}, 2,
       "drova: unknown shorthand flag: 'x' in -x\n  hint: see `drova --help`\n"},
      {"missing value", {"version", "--server"}, 2,
       "drova: flag needs an argument: --server\n  hint: see `drova version --help`\n"},
      {"missing short value", {"-o"}, 2,
       "drova: flag needs an argument: 'o' in -o\n  hint: see `drova --help`\n"},
      {"bad integer", {"--max-width", "wide"}, 2,
       "drova: invalid argument \"wide\" for \"--max-width\" flag: strconv.ParseInt: parsing "
       "\"wide\": invalid syntax\n  hint: see `drova --help`\n"},
      {"bad boolean", {"--yes=maybe"}, 2,
       "drova: invalid argument \"maybe\" for \"--yes\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax\n  hint: see `drova --help`\n"},
      {"bad syntax", {"---x"}, 2, "drova: bad flag syntax: ---x\n  hint: see `drova --help`\n"},
  };
  TempDir home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Exec(home, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Covers a short option bundled with one that takes the next word (`-vo json`), a value attached
// to its option (`-ojson`) and a repeated `--fields`. `--short` prints the bare version even when
// JSON output is asked for.
TEST(Root, CombinedShortOptionsAndFlagValues) {
  TempDir home;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-vo", "json", "version", "--short"},
           {"version", "--short=true", "-ojson", "--fields", "a,b", "--fields=c"},
           {"--yes=false", "--", "version"}}) {
    RunResult r = Exec(home, args);
    // The list after "--" is the one that ends in "version"; the others end in `--short` and
    // `--fields=c`, so the last word is enough to pick the expected result.
    if (args.back() == "version") {
      // After "--" the word is an argument of the root, not a command.
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, "drova: unknown command \"version\" for \"drova\"\n"
                       "  hint: see `drova --help`\n");
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0.1.0\n");
  }
}

TEST(Version, FourLines) {
  TempDir home;
  RunResult r = Exec(home, {"version"});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  EXPECT_EQ(r.out.rfind("drova 0.1.0\ncommit    ", 0), 0u);
  // The date changes with each build, so the check stops at the century.
  EXPECT_NE(r.out.find("\nbuilt     20"), std::string::npos);
  EXPECT_NE(r.out.find("\nmanifest  v1.0\n"), std::string::npos);
}

TEST(Help, HelpCommandExplainsAPath) {
  TempDir home;
  RunResult r = Exec(home, {"help", "version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Exec(home, {"version", "--help"}).out);
  EXPECT_EQ(r.out.rfind("Show version, commit, build date and manifest version\n\nUsage:\n"
                        "  drova version [flags]\n\nFlags:\n  -h, --help    help for version\n"
                        "      --short   Print only the version string\n\nGlobal Flags:\n",
                        0),
            0u)
      << r.out;
}

TEST(Completion, BashScriptCompletesCommandsAndFlags) {
  TempDir home;
  RunResult script = Exec(home, {"completion", "bash"});
  ASSERT_EQ(script.code, 0) << script.err;
  std::string path = home.write("drova.bash", script.out);
  // Put the program on PATH as "drova", source the script in a real bash and
  // ask it to complete words the way readline would.
  home.write("bin/drova", "#!/bin/sh\nexec '" + DrovaBin() + "' \"$@\"\n", 0755);
  // Returns the candidates for a command line with the cursor at its end, one per line. The
  // handler's name is cut out of `complete -p`, then called as bash calls it: command, current
  // word, previous word.
  auto complete = [&](const std::string& line) {
    RunOptions o;
    o.program = "/bin/bash";
    o.env["PATH"] = home.path() + "/bin:/usr/bin:/bin";
    o.args = {"-c", "source '" + path + "'\n"
                    "COMP_LINE='" + line + "'; COMP_POINT=${#COMP_LINE}\n"
                    "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
                    "[[ \"$COMP_LINE\" == *' ' ]] && COMP_WORDS+=('')\n"
                    "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                    "fn=$(complete -p drova | sed -E 's/.*-F ([^ ]+).*/\\1/')\n"
                    "$fn drova \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                    "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n"};
    return Exec(home, o).out;
  };
  EXPECT_EQ(complete("drova vers"), "version\n");
  EXPECT_EQ(complete("drova version --sh"), "--short\n");
  std::string top = complete("drova ");
  for (std::string_view word : {"monitor\n", "discovery\n", "help\n", "version\n", "mcp\n"}) {
    EXPECT_NE(top.find(word), std::string::npos) << word << " in " << top;
  }
  // Enumeration values of a flag complete too.
  EXPECT_EQ(complete("drova discovery schedule create --frequency W"), "WEEKLY\n");
}

}  // namespace
}  // namespace drova::e2e
