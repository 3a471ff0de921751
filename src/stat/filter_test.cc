/*
 * Runs Filter, Extract and parseWhere on texts held in memory and checks the text that comes back.
 * The helpers fold a whole run into one string, the output on success or a prefixed message on
 * failure, so that one comparison covers both outcomes. Output reaches them through a sink that
 * gathers blocks in the order they are handed over, which keeps the expectations independent of
 * where the output is cut. Expected records are in canonical form, with members sorted and numbers
 * rewritten, so they often differ from the input text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "stat/ops.h"
#include "stat/where.h"

namespace drova::stat {
namespace {

// The sink holds a reference to out, so the string must outlive the call it is passed to. It never
// fails, so an error seen through it comes from the operation itself.
Sink collect(std::string& out) {
  return [&out](std::string_view block) -> Result<void> {
    out.append(block);
    return {};
  };
}

std::string filter(std::string_view input, std::string_view op, std::string_view value, std::string_view path = "x") {
  std::string out;
  Result<void> r = Filter(Stream::FromText(input), path, op, value, collect(out));
  // Output that reached the sink before a failure is dropped here: the caller sees the message
  // alone, without the hint.
  if (!r) return "error: " + r.error().msg;
  return out;
}

// One record per kind of value x can hold.
constexpr std::string_view kValues =
    "{\"id\":1,\"x\":1}\n"
    "{\"id\":2,\"x\":\"10\"}\n"
    "{\"id\":3,\"x\":\"abc\"}\n"
    "{\"id\":4,\"x\":true}\n"
    "{\"id\":5,\"x\":\"\"}\n"
    "{\"id\":6,\"x\":[]}\n"
    "{\"id\":7,\"x\":{}}\n"
    "{\"id\":8,\"x\":null}\n"
    "{\"id\":9}\n"
    "{\"id\":10,\"x\":\"xABCx\"}\n"
    "{\"id\":11,\"x\":[\"abc\"]}\n"
    "{\"id\":12,\"x\":\"-Inf\"}\n"
    "{\"id\":13,\"x\":\"NaN\"}\n"
    "{\"id\":14,\"x\":\"1e400\"}\n"
    "{\"id\":15,\"x\":\"[]\"}\n"
    "{\"id\":16,\"x\":2.5}\n";

// The ids of the records kept.
std::string ids(std::string_view op, std::string_view value) {
  const std::string out = filter(kValues, op, value);
  // An error is passed through as it stands, so a failed run shows its message instead of looking
  // like an empty list of ids.
  if (out.rfind("error", 0) == 0) return out;
  std::string got;
  // The name with its quotes and colon is five characters long, hence at + 5. For {"id":10,"x":1}
  // the match is at 1 and the comma at 8, which leaves two characters from 6: "10". The closing
  // brace ends the id of a record with no other member.
  for (size_t at = out.find("\"id\":"); at != std::string::npos; at = out.find("\"id\":", at + 1)) {
    const size_t end = out.find_first_of(",}", at);
    got += (got.empty() ? "" : " ") + out.substr(at + 5, end - at - 5);
  }
  return got;
}

// gt and lt compare numbers, and strings that read as numbers: "10" is above 3. Record 13 (NaN)
// fails each comparison, and record 14 is in neither list because 1e400 does not fit a double.
// exists and missing split the records between them, with the string "[]" counted as missing.
TEST(Filter, Operations) {
  struct Case {
    std::string_view op, value, want;
  };
  const Case cases[] = {
      {"eq", "1", "1"},
      {"eq", "1.0", ""},  // the key text of 1 is "1"
      {"eq", "", "5 8"},  // found with an empty text; the record without x is not
      {"eq", "[]", "6 15"},
      {"ne", "1", "2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
      {"exists", "", "1 2 3 4 10 11 12 13 14 16"},
      {"missing", "", "5 6 7 8 9 15"},
      {"contains", "ABC", "3 10 11"},
      {"contains", "", "1 2 3 4 5 6 7 8 10 11 12 13 14 15 16"},
      {"gt", "3", "2"},
      {"gt", "0.5", "1 2 16"},
      {"lt", "3", "1 12 16"},
      {"gt", "-inf", "1 2 16"},
      {"lt", "+Infinity", "1 2 12 16"},
      {"gt", "nan", ""},
      {"gt", "abc", ""},
      {"lt", "1e-400", "12"},  // a tiny value reads as zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::string(c.value));
    EXPECT_EQ(ids(c.op, c.value), c.want);
  }
}

TEST(Filter, UnknownOpAfterTheInputIsRead) {
  // The same unknown op is given twice. With valid input it is the fault reported; with broken
  // input the JSON fault wins, because Filter reads the whole stream before it reports the op.
  EXPECT_EQ(filter("{}", "==", "1"), "error: unknown op \"==\" (want: eq|ne|exists|missing|contains|gt|lt)");
  EXPECT_EQ(filter("{bad", "==", "1"),
            "error: line 1 is not valid JSON: invalid character 'b' looking for beginning of object key string");
}

TEST(Filter, WritesCanonicalRecords) {
  const std::string input =
      "{ \"b\" : 1.50, \"a\" : {\"z\":1e21,\"y\":1E-7,\"x\":[1.0,-0]}, \"s\":\"<&>\\u2028\\u00e9\\/\"}\n"
      "null\n"
      "{\"a\":1,\"a\":2}\n";
  // No record has a member called nothing, so missing keeps them all, the null record included,
  // and the test sees only how records are written.
  EXPECT_EQ(filter(input, "missing", "", "nothing"),
            "{\"a\":{\"x\":[1,-0],\"y\":1e-7,\"z\":1e+21},\"b\":1.5,\"s\":\"\\u003c\\u0026\\u003e\\u2028\u00e9/\"}\n"
            "null\n"
            "{\"a\":2}\n");
}

// Objects of up to 16 members are sorted on the stack, larger ones in a list
// of their own: both give members in byte order, the last duplicate kept.
TEST(Filter, SortsSmallAndLargeObjectsAlike) {
  for (int members : {3, 16, 17, 40}) {
    SCOPED_TRACE(members);
    // Names go in from highest to lowest, and k00 comes twice, so the input has one member more
    // than the result. For 3 it is k02, k01, k00, k00, and k00, k01, k02 must come out. Two-digit
    // names make byte order agree with number order.
    std::string in = "{";
    std::string want = "{";
    for (int i = members - 1; i >= 0; --i) {
      in += fmt::format("\"k{:02}\":{},", i, i);
    }
    in += "\"k00\":\"last\"}\n";
    for (int i = 0; i < members; ++i) {
      want += i == 0 ? std::string("\"k00\":\"last\"") : fmt::format(",\"k{:02}\":{}", i, i);
    }
    want += "}\n";
    EXPECT_EQ(filter(in, "missing", "", "nothing"), want);
  }
}

// A record is kept from its text when the first member of each name on the
// path shows the value; of duplicate names the last decides, as when the
// record is decoded, wherever on the path the duplicate is.
TEST(Filter, TheLastOfDuplicateNamesDecides) {
  // A later o replaces the earlier one whole, without merging: record 5 ends with no o.x at all.
  // In record 7 the duplicate lies off the path, so the record is still kept, but z is written
  // with its last k. Record 10 has an array at o, which the path does not enter.
  constexpr std::string_view kIn =
      "{\"id\":1,\"x\":\"a\",\"x\":\"b\"}\n"
      "{\"id\":2,\"x\":\"b\",\"x\":\"a\"}\n"
      "{\"id\":3,\"o\":{\"x\":\"a\",\"x\":\"b\"}}\n"
      "{\"id\":4,\"o\":{\"x\":\"a\"},\"o\":{\"x\":\"b\"}}\n"
      "{\"id\":5,\"o\":{\"x\":\"a\"},\"o\":{}}\n"
      "{\"id\":6,\"o\":{\"x\":\"a\"},\"o\":{\"x\":1}}\n"
      "{\"id\":7,\"o\":{\"x\":\"a\"},\"z\":{\"k\":1,\"k\":2}}\n"
      "{\"id\":8,\"o\":{\"x\":\"a\\u0062\"}}\n"
      "{ \"id\" : 9 , \"o\" : { \"x\" : \"a\" } }\n"
      "{\"id\":10,\"o\":[{\"x\":\"a\"}]}\n"
      "null\n";
  struct Case {
    std::string_view path, op, value, want;
  };
  const Case cases[] = {
      {"x", "eq", "a", "{\"id\":2,\"x\":\"a\"}\n"},
      {"x", "ne", "a", ""},  // every other record has no x: kept too, checked below
      {"o.x", "eq", "a", "{\"id\":7,\"o\":{\"x\":\"a\"},\"z\":{\"k\":2}}\n"
                         "{\"id\":9,\"o\":{\"x\":\"a\"}}\n"},
      {"o.x", "eq", "b", "{\"id\":3,\"o\":{\"x\":\"b\"}}\n"
                         "{\"id\":4,\"o\":{\"x\":\"b\"}}\n"},
      {"o.x", "contains", "A", "{\"id\":7,\"o\":{\"x\":\"a\"},\"z\":{\"k\":2}}\n"
                               "{\"id\":8,\"o\":{\"x\":\"ab\"}}\n"
                               "{\"id\":9,\"o\":{\"x\":\"a\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::string(c.op) + " " + std::string(c.value));
    // ne also keeps records where the path finds nothing, so parts of the output are checked:
    // record 2 is dropped for its last x, record 1 shows its last x, and the null record stays.
    if (c.op == "ne") {
      const std::string out = filter(kIn, c.op, c.value, c.path);
      EXPECT_EQ(out.find("\"id\":2,"), std::string::npos);
      EXPECT_NE(out.find("{\"id\":1,\"x\":\"b\"}\n"), std::string::npos);
      EXPECT_NE(out.find("null\n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(filter(kIn, c.op, c.value, c.path), c.want);
  }
}

TEST(Filter, SinkFailureEndsTheOutput) {
  std::string input;
  // All records are kept, 0 being a value that exists, so the output is as large as the input,
  // about 2.5 MB.
  for (int i = 0; i < 200000; ++i) input += "{\"i\":" + std::to_string(i) + "}\n";
  int calls = 0;
  Result<void> r = Filter(Stream::FromText(input), "i", "exists", "", [&](std::string_view) -> Result<void> {
    ++calls;
    return errs::Plain("write stdout: broken pipe");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "write stdout: broken pipe");
  // The first error must end the writing at once and come back unchanged; a second call would mean
  // that output went on after the sink had failed.
  EXPECT_EQ(calls, 1);
}

std::string extract(std::string_view input, std::string_view path, std::string_view pattern, std::string_view as) {
  // The pattern is compiled before the input is looked at, and its failure has a prefix of its
  // own, so the two kinds of error cannot be confused.
  Result<Pattern> p = Pattern::Compile(pattern);
  if (!p) return "bad pattern: " + p.error().msg;
  std::string out;
  Result<void> r = Extract(Stream::FromText(input), path, *p, as, collect(out));
  if (!r) return "error: " + r.error().msg;
  return out;
}

// The new member is a string even when the value matched is a number: 5 gives "5". A group that
// took no part still adds the member, with an empty text, while a failed match adds nothing and
// leaves an existing member of that name alone.
TEST(Extract, NewKey) {
  struct Case {
    std::string name;
    std::string input, path, pattern, as, want;
  };
  const Case cases[] = {
      {"group 1", "{\"v\":\"abc://def/ghi\"}", "v", "^[a-z]+://([^/]+)", "host", "{\"host\":\"def\",\"v\":\"abc://def/ghi\"}\n"},
      {"whole match without a group", "{\"v\":\"a7b\"}", "v", "[0-9]+", "n", "{\"n\":\"7\",\"v\":\"a7b\"}\n"},
      {"leftmost-first alternation", "{\"v\":\"abcd\"}", "v", "(ab|abcd)", "m", "{\"m\":\"ab\",\"v\":\"abcd\"}\n"},
      {"group that took no part", "{\"v\":\"b\"}", "v", "(a)?b", "m", "{\"m\":\"\",\"v\":\"b\"}\n"},
      {"no match passes unchanged", "{\"v\":\"zzz\",\"m\":1}", "v", "[0-9]+", "m", "{\"m\":1,\"v\":\"zzz\"}\n"},
      {"absent path passes unchanged", "{\"w\":1}", "v", ".*", "m", "{\"w\":1}\n"},
      {"replaces a member of that name", "{\"m\":[1],\"v\":5}", "v", "[0-9]", "m", "{\"m\":\"5\",\"v\":5}\n"},
      {"numbers match through their key text", "{\"v\":1.50}", "v", "\\.", "m", "{\"m\":\".\",\"v\":1.5}\n"},
      {"key sorts before the others", "{\"b\":1}", "b", "1", "a", "{\"a\":\"1\",\"b\":1}\n"},
      {"null record becomes {}", "null\n{}", "v", ".*", "m", "{}\n{}\n"},
      {"bad pattern", "{}", "v", "(", "m", "bad pattern: missing ): ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract(c.input, c.path, c.pattern, c.as), c.want);
  }
}

// Symbols become the op names Filter takes, so == gives eq, but eq itself is refused as input.
// Runs of spaces within a value shrink to one, and quotes are stripped from its ends only. A
// quoted empty value is accepted, while no value at all is an error.
TEST(ParseWhere, Texts) {
  struct Case {
    std::string_view in;
    std::string_view want;  // field|op|value, or the message and hint
  };
  const Case cases[] = {
      {"scoring.priority == High", "scoring.priority|eq|High"},
      {"  x   !=   y  ", "x|ne|y"},
      {"x == \"a b\"", "x|eq|a b"},
      {"x == a    b", "x|eq|a b"},
      {"x == '\"a\" b'\"", "x|eq|a\" b"},
      {"x contains it's", "x|contains|it's"},
      {"x > 3", "x|gt|3"},
      {"x < -1", "x|lt|-1"},
      {"hash exists please", "hash|exists|"},
      {"hash missing", "hash|missing|"},
      {"x == \"\"", "x|eq|"},
      {"x eq 1", "unknown operator \"eq\" / one of: ==  !=  contains  >  <  exists  missing"},
      {"x =", "unknown operator \"=\" / one of: ==  !=  contains  >  <  exists  missing"},
      {"x ==", "operator \"==\" needs a value / "},
      {"x", "--where must be '<field> <op> [value]' / e.g. --where 'scoring.priority == High' or --where 'hash exists'"},
      {"   ", "--where must be '<field> <op> [value]' / e.g. --where 'scoring.priority == High' or --where 'hash exists'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Where> w = parseWhere(c.in);
    if (w) {
      EXPECT_EQ(w->field + "|" + w->op + "|" + w->value, c.want);
    } else {
      EXPECT_EQ(w.error().kind, Kind::Usage);
      // Message and hint are joined even when the hint is empty, which is why one expected text
      // ends in a bare slash and space.
      EXPECT_EQ(w.error().msg + " / " + w.error().hint, c.want);
    }
  }
}

}  // namespace
}  // namespace drova::stat
