/*
 * Drives whole command lines through run, with temporary files as its streams, and compares exit
 * codes and text. runWith prepares the files, calls run and reads both results back through slurp.
 * The other tests call report directly, check how error kinds map to exit codes, and compare the
 * root help text built from a small manifest.
 */
#include "command/entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "command/root.h"
#include "manifest/manifest.h"
#include "testing/streams.h"

namespace drova::command {
namespace {

// Captures what run writes to its two streams.
struct Captured {
  int code = 0;
  std::string out, err;
};

// Takes over the handle: the file is closed here, so a caller must not use or close it again.
std::string slurp(std::FILE* f) {
  std::string s = testing::ReadBack(f);
  std::fclose(f);
  return s;
}

Captured runWith(const std::vector<std::string>& args, const Result<manifest::Manifest>& m,
                 std::string_view input = "") {
  // The input is rewound after writing so that the command reads it from the start. The default
  // empty input gives end of file at once.
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Captured c;
  // Teardown stays at its default, Free. Many runs share this test process, and LeaveToExit could
  // leave a command tree behind after each one.
  c.code = run(args, m, {in, out, err});
  std::fclose(in);
  c.out = slurp(out);
  c.err = slurp(err);
  return c;
}

// Help pages, results and failures reach the invocation's own streams, and
// input is read from its own input: nothing goes to the process's.
TEST(Run, EveryByteGoesThroughTheInvocationsStreams) {
  const Result<manifest::Manifest>& m = manifest::Embedded();
  Captured help = runWith({"--help"}, m);
  EXPECT_EQ(help.code, 0);
  // Checking both the start and the end of the page catches output that is cut short or partly
  // sent elsewhere.
  EXPECT_TRUE(help.out.starts_with("drova")) << help.out;
  EXPECT_TRUE(help.out.ends_with("Use \"drova [command] --help\" for more information about a command.\n"))
      << help.out;
  EXPECT_EQ(help.err, "");

  // A group without a verb is not a usage error: it prints its description on the output and exits
  // with 0.
  Captured group = runWith({"stat"}, m);
  EXPECT_EQ(group.code, 0);
  EXPECT_NE(group.out.find("Analysis verbs over a stream of records"), std::string::npos) << group.out;

  // Two records with k "a" and one with "b" give a,2 and b,1. The counts can come out right only
  // if the command read the invocation's input.
  Captured count = runWith({"stat", "count", "--by", "k", "-o", "csv"}, m, "{\"k\":\"a\"}\n{\"k\":\"a\"}\n{\"k\":\"b\"}\n");
  EXPECT_EQ(count.code, 0) << count.err;
  EXPECT_EQ(count.out, "key,rows\na,2\nb,1\n");

  // A usage failure exits with 2 and leaves the output empty, so a program reading it gets no
  // stray text. Comparing just the start of the error text allows further lines, such as a hint.
  Captured stray = runWith({"nosuch"}, m);
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.out, "");
  EXPECT_TRUE(stray.err.starts_with("drova: unknown command \"nosuch\" for \"drova\"\n")) << stray.err;
}

TEST(Run, InvalidManifestStopsBeforeAnyCommand) {
  // The failed parse result is itself what run receives. run tests it before building the command
  // tree, so no arguments, --help and version all end the same way, with the parse error in the
  // message.
  auto bad = manifest::Parse(R"({"capabilities":[]})");
  for (const auto& args : {std::vector<std::string>{}, {"--help"}, {"version"}}) {
    Captured c = runWith(args, bad);
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "drova: embedded manifest is invalid: manifest: manifestVersion is required\n");
  }
}

// Calls report without a detail argument, which means Brief: the error's text and perhaps a hint,
// but no causes.
TEST(Report, OneOrTwoLines) {
  struct Case {
    std::string_view name;
    Error e;
    std::string want;
  };
  Error with_cause = errs::Wrap(Kind::Usage, "configuration", errs::Plain("parse x: long detail"));
  const Case cases[] = {
      {"code in parentheses", Error{Kind::Auth, "token expired", "ERR_AUTH"},
       "drova: token expired (ERR_AUTH)\n"},
      {"hint line", Error{Kind::Usage, "bad", "", "re-run with --yes to confirm"},
       "drova: bad\n  hint: re-run with --yes to confirm\n"},
      {"cause not shown", with_cause, "drova: configuration\n"},
      {"plain error", errs::Plain("accepts 1 arg(s), received 2"),
       "drova: accepts 1 arg(s), received 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* f = std::tmpfile();
    report(f, c.e);
    EXPECT_EQ(slurp(f), c.want);
  }
}

TEST(Report, VerboseShowsEveryCauseWithTokensMasked) {
  struct Case {
    std::string_view name;
    Error e;
    std::string want;
  };
  // The hint is set on the outer error, and the expected text places it before the first cause.
  Error rejected = errs::Wrap(Kind::Usage, "a.b rejected the parameters",
                              errs::Plain("ValidationError: limit must be a number"));
  rejected.hint = "see --help";
  // Three levels deep, but two lines are expected. "configuration" does not end with the text of
  // its cause, so that cause is printed; the cause already ends with ": " and the innermost text,
  // so the innermost one is skipped.
  Error chain = errs::Wrap(
      Kind::Usage, "configuration",
      errs::Wrapf("parse cfg.yaml", errs::Plain("line 2, column 1: end of sequence flow not found")));
  // The flag token sits inside a URL and is found because it is passed as a known secret; the dss_
  // word is not passed and is found by its prefix. Both masks keep four characters at each end and
  // the length: the 16 characters of my-flag-token-77 become 4, 8 stars and 4.
  Error tokens = errs::Wrap(
      Kind::Runtime, "cannot reach x",
      errs::Plain("Post \"http://u:my-flag-token-77@h/\": token dss_0123456789abcdef, key xdak_1"));
  const Case cases[] = {
      {"cause after the hint", rejected,
       "drova: a.b rejected the parameters\n  hint: see --help\n"
       "  cause: ValidationError: limit must be a number\n"},
      {"a cause its parent's message already shows is not repeated", chain,
       "drova: configuration\n"
       "  cause: parse cfg.yaml: line 2, column 1: end of sequence flow not found\n"},
      {"known tokens and token-like words masked", tokens,
       "drova: cannot reach x\n"
       "  cause: Post \"http://u:my-f********n-77@h/\": token dss_************cdef, key xdak_1\n"},
      {"nothing beneath", Error{Kind::Usage, "bad"}, "drova: bad\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* f = std::tmpfile();
    // The empty entry is what run passes for a token that is not set. masked must skip it, because
    // an empty text is found at every position.
    report(f, c.e, Detail::Causes, {"", "my-flag-token-77"});
    EXPECT_EQ(slurp(f), c.want);
  }
}

TEST(ExitCodes, ByKind) {
  // The last two values lie outside the named kinds and must fall back to 1, the code of a runtime
  // error. Both timeouts share 7.
  const std::pair<Kind, int> cases[] = {
      {Kind::Runtime, 1},    {Kind::Usage, 2},      {Kind::Version, 3},    {Kind::Auth, 4},
      {Kind::Permission, 5}, {Kind::RateLimited, 6}, {Kind::JobTimeout, 7}, {Kind::Timeout, 7},
      {Kind::Interrupted, 130}, {Kind::Terminated, 143},
      {static_cast<Kind>(42), 1}, {static_cast<Kind>(-1), 1}};
  for (auto [k, code] : cases) EXPECT_EQ(errs::ExitCode(k), code);
  EXPECT_EQ(errs::Plain("x").exitCode(), 1);
  // Shell convention: 128 and the signal's number.
  EXPECT_EQ(errs::Interrupted(2).exitCode(), 130);
  EXPECT_EQ(errs::Interrupted(15).exitCode(), 143);
  // Signal 15 differs from signal 2 in its exit code, 128 + 15 = 143, but its text still says
  // "interrupted".
  EXPECT_EQ(errs::Interrupted(15).text(), "interrupted");
}

TEST(RootLong, ModuleTableCutsAtFortySixBytes) {
  // The summary of "a" is exactly 46 bytes and stays whole. That of "b" is 47, so it is cut to 45
  // digits and an ellipsis, which fills the same 46 columns and keeps the counts aligned. "unused"
  // has no capabilities and gets no line, while "c" has one without being declared.
  auto m = manifest::Parse(R"({"manifestVersion":"3.1","modules":[
      {"name":"a","summary":"1234567890123456789012345678901234567890123456"},
      {"name":"b","summary":"12345678901234567890123456789012345678901234567"},
      {"name":"unused","summary":"no capabilities"}],
    "capabilities":[
      {"id":"a.v","module":"a","verb":"v","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"},
      {"id":"b.v","module":"b","verb":"v","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"},
      {"id":"b.w","module":"b","verb":"w","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"},
      {"id":"c.v","module":"c","verb":"v","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"}]})");
  // Must stop the test on failure, since the next statement dereferences the result.
  ASSERT_TRUE(m.ok()) << m.error().text();
  // Unlike moduleRows, the root table does show the undeclared module "c", with a blank summary.
  // Its padding is the 11 columns left of a 12-wide name, a space, the 46 of the summary and
  // another space. The total of 4 is 1 + 2 + 1.
  EXPECT_EQ(rootLong(*m),
            std::string("drova — command surface for the Drova platform\n"
            "\n"
            "Capabilities are declared in a reviewed manifest; this binary's command\n"
            "tree is generated from it. Nothing is reachable that is not declared.\n"
            "\n"
            "MODULES\n") +
            "  a            1234567890123456789012345678901234567890123456 1\n"
            "  b            123456789012345678901234567890123456789012345… 2\n"
            "  c" + std::string(11 + 1 + 46 + 1, ' ') + "1\n"
            "\n"
            "  4 capabilities · manifest v3.1\n"
            "\n"
            "EXIT CODES\n"
            "  0 ok           3 version mismatch   6 rate limited\n"
            "  1 runtime      4 auth failed        7 job timeout\n"
            "  2 usage        5 permission denied\n");
}

}  // namespace
}  // namespace drova::command
