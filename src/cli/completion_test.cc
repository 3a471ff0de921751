/*
 * Tests completion at three levels: Complete called directly on a command tree, the hidden request
 * commands run through the tree, and the printed bash script run by a real bash. At the last level
 * a small shell script plays the program: it saves its arguments to one file and answers from
 * another, so a test can check both what was asked and what became of the answer. Trees are built
 * anew for each completion, because completing can leave flags marked as given.
 */
#include "cli/completion.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/cli_tree.h"

namespace drova::cli {
namespace {

using clitest::NewTree;
using Strings = std::vector<std::string>;

Strings values(const Completions& c) {
  Strings out;
  for (const auto& cand : c.candidates) out.push_back(cand.value);
  return out;
}

TEST(Complete, OffersCommandsFlagsAndValues) {
  struct Case {
    std::string_view name;
    Strings words;  // after the program name; the last is being completed
    Strings want;
    int directive;
  };
  // Listed in the flag's own order: flagValues does not sort, and the comparison below is
  // sensitive to order.
  const Strings formats = {"csv", "json", "ndjson", "plain", "table", "template", "tsv", "yaml"};
  // An empty result has two meanings, told apart by the directive: kCompNoFileComp says the kind
  // of word is known but nothing matches, kCompDefault leaves the word to the shell.
  const Case cases[] = {
      {"root commands",
       {""},
       {"completion", "help", "monitor", "profile", "raw", "version"},
       kCompNoFileComp},
      {"by prefix", {"mo"}, {"monitor"}, kCompNoFileComp},
      {"nested", {"monitor", "assets", ""}, {"get", "list"}, kCompNoFileComp},
      {"after global flags", {"-o", "json", "--wide", "monitor", "a"}, {"assets"}, kCompNoFileComp},
      {"hidden commands are not offered", {"de"}, {}, kCompNoFileComp},
      {"long flag names", {"monitor", "assets", "list", "--l"}, {"--limit"}, kCompNoFileComp},
      {"short and long names",
       {"version", "-"},
       {"--help",     "-h",           "--fields", "--insecure", "--items",   "--max-width",
        "--no-color", "--no-headers", "--output", "-o",         "--profile", "-p",
        "--server",   "--sort",       "--space",  "--template", "--timeout", "--token",
        "--verbose",  "-v",           "--wide",   "--yes"},
       kCompNoFileComp},
      {"given flags are not offered again",
       {"monitor", "assets", "list", "--limit", "5", "--li"},
       {},
       kCompNoFileComp},
      {"lists may be given again", {"--fields", "a", "--fie"}, {"--fields"}, kCompNoFileComp},
      {"value after the flag", {"--output", ""}, formats, kCompNoFileComp},
      {"value after the shorthand",
       {"monitor", "-o", "t"},
       {"table", "template", "tsv"},
       kCompNoFileComp},
      {"value after combined shorthands", {"-vo", "y"}, {"yaml"}, kCompNoFileComp},
      {"value in the same word",
       {"monitor", "assets", "list", "--status=d"},
       {"--status=down"},
       kCompNoFileComp},
      {"value in a shorthand word", {"-o=nd"}, {"-o=ndjson"}, kCompNoFileComp},
      {"flag without values leaves it to the shell", {"--server", ""}, {}, kCompDefault},
      {"bool flag takes no value", {"monitor", "assets", "list", "--wait", ""}, {}, kCompDefault},
      {"no commands after a positional argument", {"raw", "x", ""}, {}, kCompDefault},
      {"global flags keep the commands",
       {"profile", "--server", "s", ""},
       {"list", "set"},
       kCompNoFileComp},
      {"no commands after the command's own flag", {"profile", "-h", ""}, {}, kCompDefault},
      {"nothing is a flag after a double dash", {"raw", "--", "--w"}, {}, kCompDefault},
      {"help completes command paths", {"help", "monitor", ""}, {"assets"}, kCompNoFileComp},
      {"completion shells", {"completion", "p"}, {"powershell"}, kCompNoFileComp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A shared tree would carry `changed` marks from one case to the next; --limit, for example,
    // would no longer be offered once a case had given it.
    auto t = NewTree();
    Completions got = Complete(*t->root, c.words);
    EXPECT_EQ(values(got), c.want);
    EXPECT_EQ(got.directive, c.directive);
  }
}

TEST(Complete, HiddenRequestCommandPrintsLinesAndDirective) {
  auto t = NewTree();
  // The value and its description are separated by a tab, and the 4 in the last line is
  // kCompNoFileComp.
  ASSERT_TRUE(t->Run({"__complete", "monitor", "assets", "l"}).ok());
  EXPECT_EQ(t->out.str(), "list\tList assets\n:4\n");

  t = NewTree();
  // "--to" is long enough to exclude --timeout, which leaves a single candidate.
  ASSERT_TRUE(t->Run({"__completeNoDesc", "--to"}).ok());
  EXPECT_EQ(t->out.str(), "--token\n:4\n");

  t = NewTree();
  ASSERT_TRUE(t->Run({"__complete", "--to"}).ok());
  EXPECT_EQ(t->out.str(), "--token\tCredential (prefer DROVA_TOKEN or drova auth login)\n:4\n");

  // The request's own words are not parsed as its flags.
  t = NewTree();
  // Here --output waits for a value and no format begins with "x", so only the directive is
  // printed. Complete returns before it parses any flags, which is why g.output stays empty.
  ASSERT_TRUE(t->Run({"__complete", "-h", "--output", "x"}).ok());
  EXPECT_EQ(t->out.str(), ":4\n");
  EXPECT_EQ(t->g.output, "");
}

TEST(Complete, CompletionCommandPrintsTheScripts) {
  struct Case {
    Strings argv;
    std::string want;
  };
  const Case cases[] = {
      {{"completion", "bash"}, BashCompletionScript("drova", Descriptions::Include)},
      {{"completion", "zsh"}, ZshCompletionScript("drova", Descriptions::Include)},
      {{"completion", "fish", "--no-descriptions"},
       FishCompletionScript("drova", Descriptions::Omit)},
      {{"completion", "powershell"}, PowerShellCompletionScript("drova", Descriptions::Include)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    auto t = NewTree();
    ASSERT_TRUE(t->Run(c.argv).ok());
    EXPECT_EQ(t->out.str(), c.want);
  }
  // These two look at the script text itself, since the loop above compares the command with the
  // same functions that produce its output and would miss a mistake common to both.
  EXPECT_NE(FishCompletionScript("drova", Descriptions::Omit).find("__completeNoDesc"),
            std::string::npos);
  EXPECT_NE(BashCompletionScript("drova", Descriptions::Include)
                .find("complete -o default -F __drova_complete drova"),
            std::string::npos);

  auto t = NewTree();
  // A shell without a script is refused as an unknown command, not taken as a positional argument.
  Result<void> r = t->Run({"completion", "tcsh"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "unknown command \"tcsh\" for \"drova completion\"");
}

// The bash script, run by a real bash against a stand-in for the program: the
// stand-in records the words the script asks about and answers with what the
// real tree answers for them.
class BashScript : public ::testing::Test {
 protected:
  // When bash is absent the skip happens before the directory is made, so dir_ stays empty and
  // TearDown has nothing to remove.
  void SetUp() override {
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/cli_bash_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto t = NewTree();
    ASSERT_TRUE(t->Run({"completion", "bash"}).ok());
    write(dir_ / "drova.bash", t->out.str());
    write(dir_ / "drova",
          "#!/bin/sh\n"
          "dir=$(dirname \"$0\")\n"
          "printf '%s\\n' \"$@\" > \"$dir/request\"\n"
          "cat \"$dir/reply\"\n");
    ASSERT_EQ(chmod((dir_ / "drova").c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Completes `line` (the cursor at its end) and gives COMPREPLY, one per line.
  std::string complete(const std::string& line, const Strings& words) {
    // The reply is prepared from `words`, which are the words the script is expected to ask about.
    // Nothing here compares them with what it really asks, so tests check request() for that.
    auto t = NewTree();
    Strings argv = {"__complete"};
    argv.insert(argv.end(), words.begin(), words.end());
    EXPECT_TRUE(t->Run(argv).ok());
    write(dir_ / "reply", t->out.str());
    // Passing the line through a file spares it a layer of shell quoting. $(cat line) strips only
    // trailing newlines, so a blank at the end of the line survives.
    write(dir_ / "line", line);
    std::string cmd = "cd '" + dir_.string() +
                      "' && PATH=\"$PWD:$PATH\" bash -c '"
                      "source ./drova.bash; COMP_LINE=$(cat line); COMP_POINT=${#COMP_LINE}; "
                      "__drova_complete; printf \"%s\\n\" \"${COMPREPLY[@]}\"' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      size_t n = 0;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  std::string request() const { return read(dir_ / "request"); }

  std::filesystem::path dir_;
};

TEST_F(BashScript, CompletesCommandNames) {
  EXPECT_EQ(complete("drova mon", {"mon"}), "monitor\n");
  EXPECT_EQ(request(), "__complete\nmon\n");
  EXPECT_EQ(complete("drova monitor assets ", {"monitor", "assets", ""}), "get\nlist\n");
  // The blank at the end of the line becomes an empty last argument, hence the second newline.
  EXPECT_EQ(request(), "__complete\nmonitor\nassets\n\n");
}

TEST_F(BashScript, CompletesFlagNamesAndValues) {
  EXPECT_EQ(complete("drova --verb", {"--verb"}), "--verbose\n");
  EXPECT_EQ(complete("drova version -o t", {"version", "-o", "t"}), "table\ntemplate\ntsv\n");
  EXPECT_EQ(request(), "__complete\nversion\n-o\nt\n");
  // Readline replaces only what follows the "=", so the reply is the bare value.
  EXPECT_EQ(
      complete("drova monitor assets list --status=", {"monitor", "assets", "list", "--status="}),
      "up\ndown\n");
  // The question carries the word whole, "--status=" included; only the reply is cut down.
  EXPECT_EQ(request(), "__complete\nmonitor\nassets\nlist\n--status=\n");
}

TEST_F(BashScript, ErrorDirectiveGivesNothing) {
  // Written by hand to pair a candidate with kCompError: the "x" must be dropped because of the
  // ":1".
  write(dir_ / "reply", "x\n:1\n");
  write(dir_ / "line", "drova x");
  // Prints the size of COMPREPLY, because printing the elements as complete() does gives one blank
  // line for an empty array, the same as for a single empty element.
  std::string cmd = "cd '" + dir_.string() +
                    "' && PATH=\"$PWD:$PATH\" bash -c 'source ./drova.bash; COMP_LINE=$(cat line); "
                    "COMP_POINT=${#COMP_LINE}; __drova_complete; echo \"n=${#COMPREPLY[@]}\"'";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  EXPECT_EQ(out, "n=0\n");
}

}  // namespace
}  // namespace drova::cli
