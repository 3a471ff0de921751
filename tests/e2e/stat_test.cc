// `drova stat` end to end: every verb over a small fixture, as NDJSON and as
// one array, flag checks before input, and the failures users meet.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "json/value.h"

namespace drova::e2e {
namespace {

// Bytes are read in binary mode, so line ends reach the commands unchanged. A file that cannot be
// opened gives an empty string, not an error, and so shows up only in the checks that use the
// text.
std::string fixture(const std::string& name) {
  std::ifstream in(SourceDir() + "/src/stat/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The NDJSON fixture rewritten as one JSON array of the same records.
std::string asArray(const std::string& ndjson) {
  // Lines are joined as text without parsing, so each record must sit on one line. Blank lines are
  // dropped, as they would leave a comma with no element. A size above 1 means something follows
  // the opening bracket, so a comma is due: "{}\n\n5\n" becomes "[{},\n5]\n", and empty input
  // becomes "[]\n".
  std::string out = "[";
  std::istringstream lines(ndjson);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (out.size() > 1) out += ",\n";
    out += line;
  }
  return out + "]\n";
}

TEST(Stat, EveryVerbGivesTheSameAnswerForBothInputForms) {
  TempDir home;
  // The right side of the join has to be a file because stdin already carries the left records.
  // The returned full path keeps the test independent of the working directory.
  std::string theirs = home.write("theirs.ndjson", fixture("theirs.ndjson"));
  const std::vector<std::vector<std::string>> verbs = {
      {"schema"},
      {"count", "--by", "src.flowId", "--distinct", "hash"},
      {"count", "--by", "classification,scoring.priority"},
      {"distinct", "--key", "hash"},
      {"distinct", "--key", "hash", "--values"},
      {"distribute", "--field", "scoring.priority"},
      {"filter", "--where", "scoring.score > 3"},
      {"filter", "--where", "classification == subdomain"},
      {"extract", "--field", "data.value", "--pattern", "^[a-z]+://([^/]+)", "--as", "host"},
      {"join", "--on", "data.value", "--with", theirs},
      {"join", "--on", "data.value", "--with", theirs, "--only-right"},
  };
  std::string ndjson = fixture("findings.ndjson");
  std::string array = asArray(ndjson);
  for (const auto& v : verbs) {
    std::vector<std::string> args = {"stat"};
    args.insert(args.end(), v.begin(), v.end());
    // An entry needs either one word or at least three, since a size above 1 leads to reading both
    // v[1] and v[2].
    SCOPED_TRACE(v[0] + " " + (v.size() > 1 ? v[1] + " " + v[2] : ""));
    RunResult a = Exec(home, args, ndjson);
    RunResult b = Exec(home, args, array);
    EXPECT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(a.err, "");
    // Together with the equality below, this also rules out an array run that prints nothing.
    EXPECT_FALSE(a.out.empty());
    EXPECT_EQ(a.out, b.out);
  }
}

TEST(Stat, TablesAndRecordsAsPrinted) {
  TempDir home;
  // Four records, with null counting as one that has no fields. For p, High and Low take 1 of 4
  // rows each (25 percent), while the third object and null are absent (50). For n > 3 only 5
  // passes: 2 is too small, "abc" is not a number and null has no n. Printed records have their
  // keys sorted, so h, p, n comes out as h, n, p. Filter prints the null record as null, but
  // extract prints it as {}, and a record whose field does not match the pattern gets no x.
  const std::string in =
      "{\"h\":\"a\",\"p\":\"High\",\"n\":5}\n{\"h\":\"a\",\"p\":\"Low\",\"n\":2}\n"
      "{\"h\":\"b\",\"n\":\"abc\"}\nnull\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"stat", "distinct", "--key", "h", "-o", "csv"},
       "rows,distinct,factor,absent\n4,2,2,1\n"},
      {{"stat", "distribute", "--field", "p", "-o", "tsv"},
       "value\trows\tpercent\n(absent)\t2\t50\nHigh\t1\t25\nLow\t1\t25\n"},
      {{"stat", "count", "--by", "h", "-o", "ndjson"},
       "{\"key\":\"a\",\"rows\":2}\n{\"key\":\"b\",\"rows\":1}\n{\"key\":\"\",\"rows\":1}\n"},
      {{"stat", "filter", "--where", "n > 3"}, "{\"h\":\"a\",\"n\":5,\"p\":\"High\"}\n"},
      {{"stat", "filter", "--where", "h missing"}, "null\n"},
      {{"stat", "extract", "--field", "h", "--pattern", "a", "--as", "x", "-o", "yaml"},
       "{\"h\":\"a\",\"n\":5,\"p\":\"High\",\"x\":\"a\"}\n{\"h\":\"a\",\"n\":2,\"p\":\"Low\",\"x\":\"a\"}\n"
       "{\"h\":\"b\",\"n\":\"abc\"}\n{}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult r = Exec(home, c.args, in);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// A usage or input failure exits with 2 and leaves stdout empty. The first row feeds text that is
// not JSON: were stdin read before the flags were checked, a parse error would replace the message
// about --by.
TEST(Stat, FailuresWithTheirMessages) {
  TempDir home;
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string input;
    int code;
    // When empty, the loop skips the comparison of the message; the two rows that use this are run
    // again below, where only the start of their message is compared.
    std::string err;
  };
  const Case cases[] = {
      {"count needs --by before reading", {"stat", "count"}, "not json", 2,
       "drova: --by is required\n  hint: e.g. --by src.flowId\n"},
      {"distinct needs --key", {"stat", "distinct"}, "", 2,
       "drova: --key is required\n  hint: e.g. --key hash\n"},
      {"distribute needs --field", {"stat", "distribute"}, "", 2,
       "drova: --field is required\n  hint: e.g. --field scoring.priority\n"},
      {"where too short", {"stat", "filter", "--where", "x"}, "", 2,
       "drova: --where must be '<field> <op> [value]'\n"
       "  hint: e.g. --where 'scoring.priority == High' or --where 'hash exists'\n"},
      {"operation word refused", {"stat", "filter", "--where", "x eq 1"}, "", 2,
       "drova: unknown operator \"eq\"\n  hint: one of: ==  !=  contains  >  <  exists  missing\n"},
      {"operator without value", {"stat", "filter", "--where", "x =="}, "", 2,
       "drova: operator \"==\" needs a value\n"},
      {"extract flags", {"stat", "extract", "--field", "x"}, "", 2,
       "drova: --field, --pattern and --as are required\n"},
      {"join flags", {"stat", "join", "--on", "x"}, "", 2, "drova: --on and --with are required\n"},
      {"join file missing", {"stat", "join", "--on", "x", "--with", "nope.ndjson"}, "{}", 2,
       "drova: cannot read nope.ndjson: open nope.ndjson: no such file or directory\n"},
      {"bad line counted from the first character", {"stat", "schema"},
       "\n\n{\"a\":1}\n\n5\n", 2, ""},
      {"array element not an object", {"stat", "schema"}, "[{\"a\":1},5]", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Exec(home, c.args, c.input);
    EXPECT_EQ(r.code, c.code);
    // This holds even where a good record comes before the bad one, so no partial result is
    // printed.
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  RunResult line = Exec(home, {"stat", "schema"}, "\n\n{\"a\":1}\n\n5\n");
  // rfind with position 0 can match only at the start, so this is a prefix test; the detail after
  // the prefix stays free to change.
  EXPECT_EQ(line.err.rfind("drova: line 3 is not valid JSON: ", 0), 0u) << line.err;
  RunResult arr = Exec(home, {"stat", "schema"}, "[{\"a\":1},5]");
  EXPECT_EQ(arr.err.rfind("drova: input is not valid JSON: ", 0), 0u) << arr.err;

  RunOptions o;
  o.args = {"stat", "schema"};
  // With a terminal as stdin the command must fail with a hint instead of waiting for someone to
  // type.
  o.in = Stream::Tty;
  RunResult tty = Exec(home, o);
  EXPECT_EQ(tty.code, 2);
  EXPECT_EQ(tty.err,
            "drova: no input on stdin\n  hint: pipe records in, e.g. `drova discovery run "
            "findings --discovery-id … -o ndjson | drova stat schema`\n");
}

TEST(Stat, EmptyInputAndHelp) {
  TempDir home;
  // The examples of the help name flags the commands really have.
  EXPECT_NE(Exec(home, {"stat", "--help"})
                .out.find("  drova discovery run findings --discovery-id DSC-… -o ndjson | drova stat schema\n"),
            std::string::npos);
  // Blank lines alone make zero records, which is a valid input; the factor is then printed as 0,
  // although there are no distinct values to divide by.
  RunResult d = Exec(home, {"stat", "distinct", "--key", "h", "-o", "csv"}, "\n\n");
  EXPECT_EQ(d.out, "rows,distinct,factor,absent\n0,0,0,0\n");
  RunResult help = Exec(home, {"stat", "nosuch"});
  // An unknown word after stat prints the help of the group and succeeds, unlike a bad flag or
  // operator, which exits with 2.
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Analysis verbs over a stream of records, read from stdin as NDJSON.\n",
                           0),
            0u);
  EXPECT_NE(help.out.find("the same records, so the question has to be stated.\n\nUsage:\n"),
            std::string::npos);
  RunResult schema = Exec(home, {"stat", "schema", "--help"});
  EXPECT_NE(schema.out.find("      --depth int   How deep to walk nested objects (default 4)\n"),
            std::string::npos)
      << schema.out;
}

}  // namespace
}  // namespace drova::e2e
