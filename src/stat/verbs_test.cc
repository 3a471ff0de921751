// The verbs end to end over a small fixture, read as NDJSON and as an array.

#include "stat/verbs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace drova::stat {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not a failure at this point.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(DROVA_SOURCE_DIR) + "/src/stat/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same records as one JSON array.
std::string asArray(const std::string& ndjson) {
  std::string out = "[";
  std::istringstream in(ndjson);
  std::string line;
  while (std::getline(in, line)) {
    // An empty line is no record in NDJSON, but between two commas it would be a missing element
    // and make the array invalid.
    if (line.empty()) continue;
    // A size above 1 means that something already follows the "[", so a separator is due:
    // "{}\nnull\n" becomes "[{},\n null]" and a line feed.
    if (out.size() > 1) out += ",\n ";
    out += line;
  }
  return out + "]\n";
}

std::string show(const Result<Table>& t) {
  if (!t) return "error: " + t.error().msg;
  std::string out;
  for (const json::Value& row : t->rows) out += json::Write(row) + "\n";
  return out;
}

// Every verb's answer over one input, as text.
std::string allVerbs(const std::string& input) {
  // One stream serves every verb below. As s is an lvalue, the borrowing overloads are chosen;
  // handing it over would leave nothing for the next verb to read.
  Stream s = Stream::FromText(input);
  std::string out;
  out += show(RunSchema(s, {}));
  out += show(RunCount(s, {{"classification", "src.flowId"}, "hash"}));
  out += show(RunDistinct(s, {"hash", false}));
  out += show(RunDistinct(s, {"data.value", true}));
  out += show(RunDistribute(s, {"scoring.priority"}));
  // Filter and extract output lands in the same string as the tables, so a single comparison
  // covers all the verbs. The bytes are copied at once, and the sink never reports a failure.
  auto sink = [&](std::string_view b) -> Result<void> {
    out.append(b);
    return {};
  };
  Result<Where> w = CheckFilter({"scoring.score > 1"});
  // The test of w comes first because *w may be read only after a successful check. A failure is
  // written into the text, where it shows up as a difference.
  if (!w || !RunFilter(s, *w, sink)) out += "filter failed\n";
  Result<Pattern> p = CheckExtract({"data.value", "^[a-z]+://([^/:]+)", "host"});
  if (!p || !RunExtract(s, {"data.value", "^[a-z]+://([^/:]+)", "host"}, *p, sink)) out += "extract failed\n";
  JoinOptions jo;
  jo.on = "data.value";
  jo.with = std::string(DROVA_SOURCE_DIR) + "/src/stat/testdata/theirs.ndjson";
  // The file keeps the compared value under another name than the records do, so the two sides
  // need separate paths.
  jo.with_key = "FQDN";
  jo.fold = true;
  Result<KeySet> right = ReadJoinFile(jo);
  if (!right) return "join file: " + right.error().msg;
  out += show(RunJoin(s, *right, jo));
  // The key set is reused: it depends on the file, the key path and folding, and the list flag
  // changes none of these.
  jo.both = true;
  out += show(RunJoin(s, *right, jo));
  return out;
}

TEST(Verbs, FixtureAnswers) {
  const std::string got = allVerbs(fixture("findings.ndjson"));
  // Spot checks of the answers; the comparison below covers the rest.
  EXPECT_NE(got.find(R"({"distinct":2,"key":"subdomain / FLW-1","rows":2})"), std::string::npos) << got;
  // The factor is rows over distinct values, 7 / 5 = 1.4, with the row lacking the value counted
  // among the seven.
  EXPECT_NE(got.find(R"({"absent":1,"distinct":5,"factor":1.4,"rows":7})"), std::string::npos) << got;
  // Shares are taken of all seven rows and rounded to one decimal: 2 / 7 is 28.6 here, and the 3
  // absent rows below make 42.9.
  EXPECT_NE(got.find(R"x({"percent":28.6,"rows":2,"value":"High"})x"), std::string::npos) << got;
  // The x in the raw string's delimiter is needed here: the text holds a closing parenthesis
  // followed by a quote, which would end a plain R"( string early.
  EXPECT_NE(got.find(R"x({"percent":42.9,"rows":3,"value":"(absent)"})x"), std::string::npos) << got;
  EXPECT_NE(got.find(R"({"distinct":1,"example":"{\"port\":443,\"repo\":null}","fill%":14.3,"path":"data.attributes","present":1,"types":"object"})"),
            std::string::npos) << got;
  EXPECT_NE(got.find("\n{}\n"), std::string::npos) << got;  // extract writes the null record as {}
  // The two rows must be adjacent, so this matches the second join, which lists the shared values
  // after the counts. The one shared key and the two only on the right add up to three keys in the
  // file.
  EXPECT_NE(got.find(R"({"both":1,"onlyLeft":4,"onlyRight":2})" "\n" R"({"value":"mail.example.com"})"), std::string::npos)
      << got;
}

TEST(Verbs, ArrayFormGivesTheSameAnswers) {
  const std::string ndjson = fixture("findings.ndjson");
  // The records are the same and only the framing differs, so the whole text has to match,
  // including the order of rows.
  EXPECT_EQ(allVerbs(asArray(ndjson)), allVerbs(ndjson));
}

TEST(Verbs, EmptyInput) {
  Stream s = Stream::FromText("\n\n");
  EXPECT_EQ(show(RunSchema(s, {})), "");
  EXPECT_EQ(show(RunCount(s, {{"x"}, ""})), "");
  EXPECT_EQ(show(RunDistribute(s, {"x"})), "");
  // Unlike the three verbs above, this one still gives a row for no records, and its factor is 0
  // where the division would be 0 / 0.
  EXPECT_EQ(show(RunDistinct(s, {"x", false})), "{\"absent\":0,\"distinct\":0,\"factor\":0,\"rows\":0}\n");
  JoinOptions jo;
  jo.on = "FQDN";
  jo.with = std::string(DROVA_SOURCE_DIR) + "/src/stat/testdata/theirs.ndjson";
  Result<KeySet> right = ReadJoinFile(jo);
  ASSERT_TRUE(right.ok());
  // with_key is left empty, so the file is read by the --on path, FQDN. Nothing on the left can
  // match, and its three keys all count as only on the right.
  EXPECT_EQ(show(RunJoin(s, *right, jo)), "{\"both\":0,\"onlyLeft\":0,\"onlyRight\":3}\n");
}

TEST(Verbs, FlagChecks) {
  // "message / hint" of a failed check.
  auto check = [](Result<void> r) {
    if (r) return std::string("ok");
    EXPECT_EQ(r.error().kind, Kind::Usage);
    // A check without a hint leaves the text ending in " / ", as the join cases below expect.
    return r.error().msg + " / " + r.error().hint;
  };
  EXPECT_EQ(check(CheckCount({})), "--by is required / e.g. --by src.flowId");
  EXPECT_EQ(check(CheckCount({{"a"}, ""})), "ok");
  EXPECT_EQ(check(CheckDistinct({})), "--key is required / e.g. --key hash");
  EXPECT_EQ(check(CheckDistribute({})), "--field is required / e.g. --field scoring.priority");
  // The first two values are --on and --with. Each of these two cases leaves out one of them,
  // which shows that either alone is not enough.
  EXPECT_EQ(check(CheckJoin({"x", "", "", false, false, false, false})), "--on and --with are required / ");
  EXPECT_EQ(check(CheckJoin({"", "f", "", false, false, false, false})), "--on and --with are required / ");

  Result<Pattern> missing = CheckExtract({"f", "", "h"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().msg, "--field, --pattern and --as are required");
  Result<Pattern> bad = CheckExtract({"f", "a(b", "h"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, Kind::Usage);
  EXPECT_EQ(bad.error().msg, "bad --pattern: missing ): a(b");

  JoinOptions jo;
  jo.on = "k";
  jo.with = "no-such-file.ndjson";
  Result<KeySet> r = ReadJoinFile(jo);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Usage);
  EXPECT_EQ(r.error().msg, "cannot read no-such-file.ndjson: open no-such-file.ndjson: no such file or directory");
  jo.with = std::string(DROVA_SOURCE_DIR) + "/src/stat/testdata";
  // The directory opens, so the failure comes from reading it and stays plain, while the missing
  // file above is a usage error.
  r = ReadJoinFile(jo);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().plain);
  EXPECT_EQ(r.error().msg, "read " + jo.with + ": is a directory");

  // The flags pile up on the same options to show the precedence: only_right wins over both, and
  // once only_left is set as well it wins over the two.
  jo.only_right = true;
  jo.both = true;
  EXPECT_EQ(ChosenList(jo), JoinList::OnlyRight);
  jo.only_left = true;
  EXPECT_EQ(ChosenList(jo), JoinList::OnlyLeft);
}

}  // namespace
}  // namespace drova::stat
