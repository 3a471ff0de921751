/*
 * Runs the counting, distribution, distinct, schema, join and table operations on small JSON-lines
 * texts and compares the answers with literal text. The helpers flatten a result into one string
 * and put a failure into that same string as "error: ...", so one string comparison checks rows,
 * order, number format and errors together. Tables of named cases cover the small rules. Generated
 * inputs cover what needs volume: the cap on remembered texts, repeated values and shapes, and
 * equal answers for different thread counts. Another test frees the input while an operation is
 * still running, and the last one checks column order and row contents.
 */
#include "stat/ops.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stat/rows.h"

namespace drova::stat {
namespace {

// The groups as "key rows distinct percent" lines.
std::string show(const Result<std::vector<Group>>& r) {
  // The error must be tested before the loop below dereferences the result. Its text can't equal a
  // list of groups, so a failed operation shows up as a readable mismatch.
  if (!r) return "error: " + r.error().msg;
  std::string out;
  for (const Group& g : *r) {
    out += g.key + " " + std::to_string(g.rows) + " " + std::to_string(g.distinct) + " " +
           json::FormatNumber(g.percent) + "\n";
  }
  return out;
}

// The stream is a temporary that lasts until the whole return expression is done, so the operation
// and the formatting both finish before it goes away.
std::string count(std::string_view input, std::vector<std::string> by, std::string_view distinct = "") {
  return show(Count(Stream::FromText(input), by, distinct));
}

TEST(Count, Groups) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> by;
    std::string distinct;
    std::string want;
  };
  // Key parts are joined with " / " and an absent part becomes empty text. One record with a = x
  // and no b therefore has the key "x / ", and the separator before the row count makes two spaces
  // in the expected line. In the distinct case, group 1 has four rows whose h is p, p, q and
  // absent, which gives "1 4 2 0": the absent one counts as a row but not as a distinct value.
  const Case cases[] = {
      {"number, text and 1.0 share a key", "{\"x\":1}\n{\"x\":\"1\"}\n{\"x\":1.0}", {"x"}, "", "1 3 0 0\n"},
      {"two paths, the second absent", "{\"a\":\"x\"}", {"a", "b"}, "", "x /  1 0 0\n"},
      {"both parts empty", "{}\n{\"a\":null,\"b\":\"\"}", {"a", "b"}, "", " /  2 0 0\n"},
      {"absent, null and empty text are one group", "{}\n{\"x\":null}\n{\"x\":\"\"}\n{\"x\":\"v\"}", {"x"}, "", " 3 0 0\nv 1 0 0\n"},
      {"ties keep first-seen order", "{\"x\":\"b\"}\n{\"x\":\"a\"}\n{\"x\":\"c\"}\n{\"x\":\"a\"}\n{\"x\":\"b\"}", {"x"}, "",
       "b 2 0 0\na 2 0 0\nc 1 0 0\n"},
      {"distinct per group skips empty texts", "{\"g\":1,\"h\":\"p\"}\n{\"g\":1,\"h\":\"p\"}\n{\"g\":1,\"h\":\"q\"}\n{\"g\":1}\n{\"g\":2,\"h\":\"p\"}",
       {"g"}, "h", "1 4 2 0\n2 1 1 0\n"},
      {"objects group by their sorted text", "{\"o\":{\"b\":1,\"a\":2}}\n{\"o\":{\"a\":2,\"b\":1}}", {"o"}, "", "{\"a\":2,\"b\":1} 2 0 0\n"},
      {"null record", "null\n{\"x\":1}", {"x"}, "", " 1 0 0\n1 1 0 0\n"},
      {"empty stream", "", {"x"}, "", ""},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message. The check after it is an EXPECT, so one failing case
    // doesn't hide those that follow.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count(c.input, c.by, c.distinct), c.want);
  }
}

TEST(Distribute, PercentagesAndAbsent) {
  auto dist = [](std::string_view input) { return show(Distribute(Stream::FromText(input), "p")); };
  // Records without the path get a row of their own and count in the total: 2 of 3 is 66.7 and 1
  // of 3 is 33.3.
  EXPECT_EQ(dist("{\"p\":\"High\"}\n{\"p\":\"High\"}\n{}"), "High 2 0 66.7\n(absent) 1 0 33.3\n");
  // A comes first in the input but B has more rows, so this also checks that order goes by count
  // before first appearance. The shares, 7/8 and 1/8, need one decimal and no rounding.
  std::string eight = "{\"p\":\"A\"}\n";
  for (int i = 0; i < 7; ++i) eight += "{\"p\":\"B\"}\n";
  EXPECT_EQ(dist(eight), "B 7 0 87.5\nA 1 0 12.5\n");
  // One in sixteen is 6.25 percent and fifteen are 93.75. Both are exact in binary, so they are
  // true halves at the second decimal. Rounding halves to even would print 6.2 for the first,
  // while the expected text has 6.3; the two printed shares then add up to 100.1.
  std::string sixteen = "{\"p\":\"A\"}\n";
  for (int i = 0; i < 15; ++i) sixteen += "{\"p\":\"B\"}\n";
  EXPECT_EQ(dist(sixteen), "B 15 0 93.8\nA 1 0 6.3\n");  // halves round up
  // An explicit null falls in the same row as a missing member: two of three records.
  EXPECT_EQ(dist("{}\n{\"p\":null}\n{\"p\":\"x\"}"), "(absent) 2 0 66.7\nx 1 0 33.3\n");
  EXPECT_EQ(dist(""), "");
}

TEST(Distinct, Summary) {
  struct Case {
    std::string name;
    std::string input;
    std::string want;  // rows distinct factor absent | values
  };
  // The factor divides all rows, those without the key included, by the distinct values: 10 / 4 is
  // 2.5, where the 8 rows holding a value would give 2. In the byte order case 5 / 4 is 1.25,
  // printed as 1.3. With no distinct value the factor is 0, so nothing is divided by zero. Byte
  // order puts digits before capitals, capitals before small letters, and the two-byte é last.
  const Case cases[] = {
      {"factor and absent", "{\"k\":\"a\"}\n{\"k\":\"a\"}\n{\"k\":\"b\"}\n{\"k\":\"b\"}\n{\"k\":\"c\"}\n{\"k\":\"c\"}\n{\"k\":\"d\"}\n{\"k\":\"d\"}\n{}\n{\"k\":null}",
       "10 4 2.5 2 | a b c d"},
      {"every record lacks the key", "{}\n{}", "2 0 0 2 | "},
      {"values in byte order", "{\"k\":\"b\"}\n{\"k\":\"B\"}\n{\"k\":10}\n{\"k\":\"\\u00e9\"}\n{\"k\":\"b\"}", "5 4 1.3 0 | 10 B b \u00e9"},
      {"empty stream", "", "0 0 0 0 | "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DistinctSummary> d = Distinct(Stream::FromText(c.input), "k", ListValues::Yes);
    // An ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(d.ok());
    std::string got = std::to_string(d->rows) + " " + std::to_string(d->distinct) + " " + json::FormatNumber(d->factor) +
                      " " + std::to_string(d->absent) + " |";
    for (const std::string& v : d->values) got += " " + v;
    // Each listed value brings its own leading space. With none listed, this adds the space that
    // the expected texts end with.
    if (d->values.empty()) got += " ";
    EXPECT_EQ(got, c.want);
  }
  // Without listing, the values stay empty even though the input holds one.
  Result<DistinctSummary> unlisted = Distinct(Stream::FromText("{\"k\":1}"), "k", ListValues::No);
  ASSERT_TRUE(unlisted.ok());
  EXPECT_TRUE(unlisted->values.empty());
}

// The columns are path, types, present, fill percent, distinct and example. An empty example
// leaves a space at the end of the line, as in "e string 1 100 1 ".
std::string schema(std::string_view input, int depth = kDefaultSchemaDepth) {
  Result<std::vector<Field>> r = Schema(Stream::FromText(input), depth);
  if (!r) return "error: " + r.error().msg;
  std::string out;
  for (const Field& f : *r) {
    out += f.path + " " + f.types + " " + std::to_string(f.present) + " " + json::FormatNumber(f.fill) + " " +
           std::to_string(f.distinct) + " " + f.example + "\n";
  }
  return out;
}

TEST(Schema, Fields) {
  struct Case {
    std::string name;
    std::string input;
    // Counts the levels of members reported, with 0 taken as 1. An object at the last level still
    // gets its own row, but its members get none.
    int depth;
    std::string want;
  };
  // One byte over the longest text accepted as an example, to judge by the cases that use it: the
  // value still counts as distinct, but the example waits for a shorter one or stays empty.
  const std::string long61(61, 'x');
  // An object wider than the few sorted in place, then a narrow one.
  std::string wide = "{", wide_want = "k00 int 2 100 2 1\n";
  for (int i = 0; i < 17; ++i) {
    // The zero padding makes byte order agree with number order. Fields with equal counts are
    // sorted by path, so the expected lines can be built in the same loop.
    const std::string name = (i < 10 ? "k0" : "k") + std::to_string(i);
    wide += (i > 0 ? ",\"" : "\"") + name + "\":1";
    if (i > 0) wide_want += name + " int 1 50 1 1\n";
  }
  wide += "}\n{\"k00\":2}";
  // Six kinds of object, one after another, twice: each kind comes back
  // after the shapes kept have changed.
  std::string shapes;
  // The sixth kind has a different value in each round, so a kind that comes back must still have
  // its new value counted. The twelve records hold seven object texts: {"a":1,"b":2},
  // {"a":4,"b":3}, {"a":5}, {"a":7,"c":6}, {"a":9}, {"b":1} and {"b":10}. The fifth kind repeats a
  // name, and its last value, 9, is the one that stands.
  for (const char* last : {"{\"b\":1}", "{\"b\":10}"}) {
    for (const std::string o : {"{\"a\":1,\"b\":2}", "{\"b\":3,\"a\":4}", "{\"a\":5}", "{\"c\":6,\"a\":7}", "{\"a\":8,\"a\":9}"}) {
      shapes += "{\"o\":" + o + "}\n";
    }
    shapes += std::string("{\"o\":") + last + "}\n";
  }
  // Names alike but for their size or last byte, on both sides of the
  // longest compared in one piece, in turn, twice.
  std::string alike, alike_want;
  // The lengths are 12, 12, 13, 13, 11, 0, 2 and 1 bytes. Taking any two of these for the same
  // name would merge their paths and raise one count above 2.
  const char* alike_names[] = {"abcdefghijkl", "abcdefghijkm", "abcdefghijklm", "abcdefghijkln", "abcdefghijk", "", "ab", "a"};
  for (int round = 0; round < 2; ++round) {
    for (const char* name : alike_names) alike += std::string("{\"o\":{\"") + name + "\":1,\"z\":2}}\n";
  }
  alike_want = "o object 16 100 8 {\"abcdefghijkl\":1,\"z\":2}\no.z int 16 100 1 2\n";
  // These paths are in byte order, which is the order of fields with equal counts. The 12-byte
  // name ending in m therefore comes after both 13-byte names, which have l in that place. Each
  // name is in 2 of 16 records, hence 12.5 percent, and the empty name gives the path "o.".
  for (const char* path : {"o.", "o.a", "o.ab", "o.abcdefghijk", "o.abcdefghijkl", "o.abcdefghijklm", "o.abcdefghijkln",
                           "o.abcdefghijkm"}) {
    alike_want += std::string(path) + " int 2 12.5 1 1\n";
  }
  // Present counts a path's occurrences, so fill can pass 100: a member "a.b" beside a "b" inside
  // "a" is met twice in one record and gives 200. A name repeated within one object counts once,
  // with its last value. Null and empty text are present and have a type, but add no distinct
  // value and no example: three records with "", null and nothing give present 2, fill 66.7,
  // distinct 0.
  const Case cases[] = {
      {"mixed types", "{\"a\":[1]}\n{\"a\":\"x\"}", 4, "a array|string 2 100 2 [1]\n"},
      {"float and int", "{\"n\":1}\n{\"n\":1.5}\n{\"n\":2.0}", 4, "n float|int 3 100 3 1\n"},
      {"arrays are not entered", "{\"a\":{\"b\":[1]}}", 4, "a object 1 100 1 {\"b\":[1]}\na.b array 1 100 1 [1]\n"},
      {"depth 1", "{\"a\":{\"b\":1}}", 1, "a object 1 100 1 {\"b\":1}\n"},
      {"depth 0 is the top level", "{\"a\":{\"b\":1}}", 0, "a object 1 100 1 {\"b\":1}\n"},
      {"depth 2 stops below", "{\"a\":{\"b\":{\"c\":1}}}", 2,
       "a object 1 100 1 {\"b\":{\"c\":1}}\na.b object 1 100 1 {\"c\":1}\n"},
      {"long example skipped for a later short one", "{\"e\":\"" + long61 + "\"}\n{\"e\":\"short\"}", 4, "e string 2 100 2 short\n"},
      {"no example when every text is long", "{\"e\":\"" + long61 + "\"}", 4, "e string 1 100 1 \n"},
      {"empty texts are no values", "{\"e\":\"\"}\n{\"e\":null}\n{}", 4, "e null|string 2 66.7 0 \n"},
      {"by present, then path", "{\"b\":1,\"a\":1,\"c\":1}\n{\"c\":2}", 4, "c int 2 100 2 1\na int 1 50 1 1\nb int 1 50 1 1\n"},
      {"a dotted name joins the nested path", "{\"a\":{\"b\":1},\"a.b\":2}", 4, "a.b int 2 200 2 1\na object 1 100 1 {\"b\":1}\n"},
      {"duplicate members count once", "{\"a\":1,\"a\":2}", 4, "a int 1 100 1 2\n"},
      {"null records count as records", "null\n{\"a\":1}", 4, "a int 1 50 1 1\n"},
      {"the same names in another order", "{\"b\":1,\"a\":{\"y\":1,\"x\":2}}\n{\"a\":{\"x\":3,\"y\":4},\"b\":2}", 4,
       "a object 2 100 2 {\"x\":2,\"y\":1}\na.x int 2 100 2 2\na.y int 2 100 2 1\nb int 2 100 2 1\n"},
      {"a duplicate between records of one shape", "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4,\"a\":5}\n{\"a\":6,\"b\":7}", 4,
       "a int 3 100 3 1\nb int 3 100 3 2\n"},
      {"a wide object, then a narrow one", wide, 4, wide_want},
      {"more kinds of object than the shapes kept, in turn", shapes, 4,
       "o object 12 100 7 {\"a\":1,\"b\":2}\no.a int 10 83.3 5 1\no.b int 6 50 4 2\no.c int 2 16.7 1 6\n"},
      {"numbers in an object's text are its JSON, not their key texts",
       "{\"o\":{\"a\":1e-5,\"b\":1234567.5,\"c\":1e15,\"d\":-0.58}}", 4,
       "o object 1 100 1 {\"a\":0.00001,\"b\":1234567.5,\"c\":1000000000000000,\"d\":-0.58}\n"
       "o.a float 1 100 1 1e-05\no.b float 1 100 1 1.2345675e+06\no.c int 1 100 1 1e+15\no.d float 1 100 1 -0.58\n"},
      {"a boolean met again is in its object's text", "{\"o\":{\"t\":true}}\n{\"o\":{\"t\":false}}\n"
       "{\"o\":{\"t\":true}}\n{\"o\":{\"t\":false}}\n{\"o\":{\"t\":\"true\"}}", 4,
       "o object 5 100 3 {\"t\":true}\no.t bool|string 5 100 2 true\n"},
      {"names alike", alike, 4, alike_want},
      {"empty stream", "", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(schema(c.input, c.depth), c.want);
  }
}

TEST(Schema, SeenStopsAtTheCap) {
  std::string input;
  // The ids differ in every record and pass the cap by five, while k cycles through 0, 1 and 2. A
  // full set at one path must not disturb the count at another.
  for (uint64_t i = 0; i < kSchemaSeenCap + 5; ++i) input += "{\"id\":" + std::to_string(i) + ",\"k\":" + std::to_string(i % 3) + "}\n";
  Stream s = Stream::FromText(input);
  // With several threads, sets gathered apart are put together, and the total must still stop
  // exactly at the cap, not at the sum of the parts.
  for (unsigned threads : {1U, 3U}) {
    s.setThreads(threads);
    Result<std::vector<Field>> r = Schema(s, 4);
    ASSERT_TRUE(r.ok());
    // Checked with ASSERT because the rows are indexed next.
    ASSERT_EQ(r->size(), 2U);
    EXPECT_EQ((*r)[0].path, "id");
    EXPECT_EQ((*r)[0].distinct, kSchemaSeenCap);
    EXPECT_EQ((*r)[1].distinct, 3U);
  }
}

// A path whose set is full still takes the first short text as its example:
// an object of duplicate members is as short as its last ones.
TEST(Schema, AnExampleIsFoundAfterTheSetIsFull) {
  std::string input;
  // Sixty bytes and at least one digit make each of these values too long for an example, so the
  // sets of o and o.v fill up while neither path has one yet.
  const std::string long_tail(60, 'x');
  for (uint64_t i = 0; i < kSchemaSeenCap + 5; ++i) input += "{\"o\":{\"v\":\"" + long_tail + std::to_string(i) + "\"}}\n";
  input += "{\"o\":{\"w\":\"" + std::string(54, 'y') + "\"}}\n";  // 61 bytes as canonical text
  // The last v wins, so the object's text is just {"v":"s"}, although the record itself is long.
  // It comes after the cap was reached, which is the situation under test.
  input += "{\"o\":{\"v\":\"" + std::string(70, 'z') + "\",\"v\":\"s\"}}\n";
  Stream s = Stream::FromText(input);
  for (unsigned threads : {1U, 3U}) {
    SCOPED_TRACE(threads);
    s.setThreads(threads);
    Result<std::vector<Field>> r = Schema(s, 4);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 3U);
    EXPECT_EQ((*r)[0].path, "o");
    EXPECT_EQ((*r)[0].distinct, kSchemaSeenCap);
    EXPECT_EQ((*r)[0].example, "{\"v\":\"s\"}");
    EXPECT_EQ((*r)[2].path, "o.w");
    // The value alone is short enough for an example, though the object around it was passed over.
    EXPECT_EQ((*r)[2].example, std::string(54, 'y'));
  }
}

// Numbers met often at a path are known again by their value: the integer
// and the double of the same bits are two numbers, 1 and 1.0 one text, and an
// object holding a number is written with the number's JSON, not its key text.
TEST(Schema, NumbersMetAgainKeepTheirTexts) {
  std::string input;
  // Makes every object that holds it too long for an example. The example of o can then come only
  // from the two records added after the loop.
  const std::string pad(70, 'x');
  const char* values[] = {"1e15", "1e-5", "1", "1.0"};
  // Cycles through the four spellings, fifty times each, so that the numbers are met again long
  // after they were first seen.
  for (int i = 0; i < 200; ++i) input += std::string("{\"o\":{\"n\":") + values[i % 4] + ",\"p\":\"" + pad + "\"}}\n";
  // 1.0's bits as an integer, first met when 1.0 is known.
  input += "{\"o\":{\"n\":1e15}}\n{\"o\":{\"n\":4607182418800017408}}\n";
  Stream s = Stream::FromText(input);
  Result<std::vector<Field>> r = Schema(s, 4);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3U);
  EXPECT_EQ((*r)[0].path, "o");
  EXPECT_EQ((*r)[0].distinct, 5U);  // three with p (1 and 1.0 are one), and two without
  EXPECT_EQ((*r)[0].example, "{\"n\":1000000000000000}");
  EXPECT_EQ((*r)[1].path, "o.n");
  EXPECT_EQ((*r)[1].types, "float|int");
  // The four are 1e+15, 1e-05, 1 and the large integer. If numbers were matched by bits without
  // their kind, that integer would pass for 1.0 and the count would be 3.
  EXPECT_EQ((*r)[1].distinct, 4U);
  // The number's own path shows its key text, while the object above shows the same number written
  // out in digits.
  EXPECT_EQ((*r)[1].example, "1e+15");
}

// Objects and arrays of scalars met again are known by their values: their
// members are still counted, values that differ only in where one ends and
// the next begins, in width or in kind are told apart, and the same text
// reached by two shapes is one.
TEST(Schema, ObjectsMetAgainAreCountedAsTheyCome) {
  const char* values[] = {
      R"({"o":{"a":"ab","b":"c"},"t":["ab","c"]})",  // the texts' bounds move
      R"({"o":{"a":"a","b":"bc"},"t":["a","bc"]})",
      R"({"o":{"a":-1,"b":255},"t":[-1,255]})",       // one byte each, as bits
      R"({"o":{"a":255,"b":-1},"t":[255,-1]})",
      R"({"o":{"a":1,"b":1.0},"t":[1,1.0]})",         // an integer and a double: one text
      R"({"o":{"b":1.0,"a":1},"t":[true,null]})",     // another shape, the same text
      R"({"o":{"a":"1","b":1},"t":["1",false]})",
      R"({"o":{"a":1,"b":240},"t":[1,240]})",         // the same bytes but for the widths
      R"({"o":{"a":-4095,"b":0},"t":[-4095,0]})",
  };
  std::string input;
  // After the first round the same values come back three times, which exercises the recognition
  // of known objects and arrays while the member counts must keep growing.
  for (int round = 0; round < 4; ++round) {
    for (const char* v : values) input += std::string(v) + "\n";
  }
  // New values after the repeats: 36 records from the rounds, this one and the next make 38
  // holding o and t.
  input += R"({"o":{"a":"new","b":null},"t":[]})" "\n";
  input += R"({"o":[],"t":{}})" "\n";
  input += R"({"e":{}})" "\n" R"({"e":{}})" "\n" R"({"e":[]})" "\n";  // no members, no elements
  // There are 41 records in all, so 38 is 92.7 percent, 37 is 90.2 and 3 is 7.3. The nine lines
  // give eight texts for o, since 1 and 1.0 are written alike in both member orders; the "new"
  // object and the empty array make ten. For t the nine arrays all differ, and [] and {} make
  // eleven.
  EXPECT_EQ(schema(input),
            "o array|object 38 92.7 10 {\"a\":\"ab\",\"b\":\"c\"}\n"
            "t array|object 38 92.7 11 [\"ab\",\"c\"]\n"
            "o.a int|string 37 90.2 7 ab\n"
            "o.b int|null|string 37 90.2 7 c\n"
            "e array|object 3 7.3 2 {}\n");
}

// Large sets are shared by the threads: each text counts once whichever
// runs meet it, a path shared in one run and not in another included, and so
// does a path spelled both ways (a member "a.b", and "b" inside "a").
TEST(Schema, LargeSetsCountEachTextOnceOnAnyNumberOfThreads) {
  std::string input;
  for (int i = 0; i < 40000; ++i) {
    // The nested b runs through n0 to n19999 twice.
    input += "{\"a\":{\"b\":\"n" + std::to_string(i % 20000) + "\"}";
    // The dotted member covers n10000 to n33999, so half of the nested texts turn up again under
    // the other spelling of the path.
    if (i < 24000) input += ",\"a.b\":\"n" + std::to_string(10000 + i) + "\"";
    // For the first 22000 records this path has the single text x, and after that a new one each
    // time. Its set is tiny in one part of the input and large in another.
    input += ",\"late\":\"" + (i >= 22000 ? "v" + std::to_string(i) : std::string("x")) + "\"}\n";
  }
  Stream s = Stream::FromText(input);
  for (unsigned threads : {1U, 2U, 3U, 5U}) {
    SCOPED_TRACE(threads);
    s.setThreads(threads);
    Result<std::vector<Field>> r = Schema(s, 4);
    ASSERT_TRUE(r.ok());
    std::map<std::string, uint64_t> distinct;
    for (const Field& f : *r) distinct[f.path] = f.distinct;
    // The union of n0 to n19999 and n10000 to n33999 is 34000 texts, where adding the two sets
    // would give 44000. For late, 18000 values and x make 18001. These numbers need a cap of at
    // least 34000.
    EXPECT_EQ(distinct, (std::map<std::string, uint64_t>{{"a", 20000}, {"a.b", 34000}, {"late", 18001}}));
  }
}

// The counts come first as only left, both, only right. Each listed value follows with one space
// before it, so spaces within a value remain visible.
std::string join(std::string_view left, std::string_view right, Fold fold, JoinList list, std::string_view right_path = "") {
  Result<JoinResult> r = Join(Stream::FromText(left), Stream::FromText(right), "k", fold, right_path, list);
  if (!r) return "error: " + r.error().msg;
  std::string out = std::to_string(r->only_left) + " " + std::to_string(r->both) + " " + std::to_string(r->only_right) + " |";
  for (const std::string& v : r->values) out += " " + v;
  return out;
}

TEST(Join, SetComparison) {
  // Each side has three distinct keys: the repeated b counts once, and the missing and empty keys
  // are dropped. Folding ignores case, outer spaces and the final dot, so "Alpha.BETA." and "
  // alpha.beta " both become alpha.beta, and the counts go from 2 1 2 to 1 2 1.
  const std::string left = "{\"k\":\"a\"}\n{\"k\":\"b\"}\n{\"k\":\"b\"}\n{}\n{\"k\":\"Alpha.BETA.\"}";
  const std::string right = "{\"k\":\"b\"}\n{\"k\":\"c\"}\n{\"k\":\" alpha.beta \"}\n{\"k\":\"\"}";
  EXPECT_EQ(join(left, right, Fold::No, JoinList::None), "2 1 2 |");
  EXPECT_EQ(join(left, right, Fold::No, JoinList::OnlyLeft), "2 1 2 | Alpha.BETA. a");
  EXPECT_EQ(join(left, right, Fold::Yes, JoinList::Both), "1 2 1 | alpha.beta b");
  EXPECT_EQ(join(left, right, Fold::Yes, JoinList::OnlyRight), "1 2 1 | c");
  // Without folding the value keeps its own spaces, which is why two stand before alpha.beta and
  // two after it.
  EXPECT_EQ(join("", right, Fold::No, JoinList::OnlyRight), "0 0 3 |  alpha.beta  b c");
  // The sides are read at different paths, k and id, and keys are compared as text, where 1 and
  // 1.0 are the same.
  EXPECT_EQ(join("{\"k\":1}", "{\"id\":1.0}", Fold::No, JoinList::Both, "id"), "0 1 0 | 1");
  // The right side's faults come first.
  EXPECT_EQ(join("{bad", "{}\n[1]", Fold::No, JoinList::None),
            "error: line 2 is not valid JSON: expected a JSON object, found an array");
}

// The input may be freed as soon as every record is read: the merge and the
// answer use only what the workers copied (a sanitized build sees any read of
// the freed input).
TEST(ReadDone, InputFreedBeforeTheMergeGivesTheSameAnswer) {
  std::string input;
  // The 3000 records repeat 700 keys and 13 values of d, so keys recur across the input and the
  // merge has work to do.
  for (int i = 0; i < 3000; ++i) {
    input += "{\"k\":\"key-" + std::to_string(i % 700) + "\",\"d\":" + std::to_string(i % 13) + "}\n";
  }
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    Stream kept = Stream::FromText(input);
    kept.setThreads(threads);
    // The stream is held by pointer so that the callback can destroy it while the operation that
    // was given a reference to it is still running.
    auto freeing = [&] {
      auto s = std::make_unique<Stream>(Stream::FromText(input));
      s->setThreads(threads);
      return s;
    };
    int calls = 0;
    auto s1 = freeing();
    // The callback runs inside Count and frees its input, so nothing after that point may read the
    // stream. The counter shows that the callback really ran; otherwise the test would pass with
    // the input still alive.
    const std::string counted = show(Count(*s1, {"k"}, "d", [&] { ++calls; s1.reset(); }));
    EXPECT_EQ(counted, show(Count(kept, {"k"}, "d")));
    auto s2 = freeing();
    EXPECT_EQ(show(Distribute(*s2, "d", [&] { ++calls; s2.reset(); })), show(Distribute(kept, "d")));
    auto s3 = freeing();
    Result<DistinctSummary> d = Distinct(*s3, "k", ListValues::Yes, [&] { ++calls; s3.reset(); });
    Result<DistinctSummary> want = Distinct(kept, "k", ListValues::Yes);
    ASSERT_TRUE(d.ok() && want.ok());
    EXPECT_EQ(d->values, want->values);
    EXPECT_EQ(d->distinct, 700u);
    // One call for each of the three operations, whatever the thread count: a call per worker
    // would give more.
    EXPECT_EQ(calls, 3);
  }
}

TEST(Tables, ColumnsAndRows) {
  Result<std::vector<Group>> groups = Count(Stream::FromText("{\"x\":\"a\"}"), {"x"}, "");
  ASSERT_TRUE(groups.ok());
  Table t = CountTable(*groups, WithDistinct::No);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"key", "rows"}));
  // The written row has its members sorted by name, whereas the columns keep the order for
  // display. That is why both are checked.
  EXPECT_EQ(json::Write(json::Value(json::Array(t.rows.begin(), t.rows.end()))), R"([{"key":"a","rows":1}])");
  t = CountTable(*groups, WithDistinct::Yes);
  EXPECT_EQ(json::Write(json::Value(json::Array(t.rows.begin(), t.rows.end()))), R"([{"distinct":0,"key":"a","rows":1}])");

  Result<std::vector<Field>> fields = Schema(Stream::FromText("{\"a\":\"v\"}\n{}"), 4);
  ASSERT_TRUE(fields.ok());
  t = SchemaTable(*fields);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"path", "types", "present", "fill%", "distinct", "example"}));
  EXPECT_EQ(json::Write(t.rows[0]), R"({"distinct":1,"example":"v","fill%":50,"path":"a","present":1,"types":"string"})");

  // An empty stream still gives a summary row, all zeros, so reading the first row is valid.
  Result<DistinctSummary> d = Distinct(Stream::FromText(""), "k", ListValues::No);
  ASSERT_TRUE(d.ok());
  t = DistinctTable(*d, ListValues::No);
  EXPECT_EQ(json::Write(t.rows[0]), R"({"absent":0,"distinct":0,"factor":0,"rows":0})");

  // Without a list the table is one row of counts. With one, the columns change to a single
  // "value" and each row holds a listed key.
  t = JoinTable(JoinResult{1, 2, 3, {}}, JoinList::None);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"onlyLeft", "both", "onlyRight"}));
  EXPECT_EQ(json::Write(t.rows[0]), R"({"both":2,"onlyLeft":1,"onlyRight":3})");
  t = JoinTable(JoinResult{1, 0, 0, {"x"}}, JoinList::OnlyLeft);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"value"}));
  EXPECT_EQ(json::Write(t.rows[0]), R"({"value":"x"})");

  Result<std::vector<Group>> dist = Distribute(Stream::FromText("{}"), "p");
  ASSERT_TRUE(dist.ok());
  t = DistributeTable(*dist);
  // The raw string needs its own delimiter because the text contains a closing parenthesis
  // followed by a quote, which would end a plain one early.
  EXPECT_EQ(json::Write(t.rows[0]), R"x({"percent":100,"rows":1,"value":"(absent)"})x");
}

}  // namespace
}  // namespace drova::stat
