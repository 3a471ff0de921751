/*
 * Checks path lookup, key texts, type names and key folding against tables of literal cases.
 * Values are made from JSON text by parse(), and a lookup is judged by the key text of what it
 * finds, so the path cases depend on Key as well.
 */
#include "stat/record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace drova::stat {
namespace {

// Text that does not parse fails the test but still gives a null value, so the loop goes on to its
// other cases.
json::Value parse(std::string_view text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : json::Value();
}

TEST(Get, Paths) {
  const json::Value rec = parse(R"({"a":{"b":1,"":{"c":2}},"items":[{"name":"x"},{"name":"y"}],
    "n":null,"s":"str","a.b":"dotted","arr":[[10,11]]})");
  struct Case {
    std::string_view path;
    std::string_view want;  // the key text of what is found, or "<none>"
  };
  const Case cases[] = {
      {"a.b", "1"},
      {"items.1.name", "y"},
      {"items.+1.name", "y"},
      {"items.01.name", "y"},
      {"items.-1.name", "<none>"},
      {"items.x.name", "<none>"},
      {"items.2.name", "<none>"},
      {"items.99999999999999999999", "<none>"},
      {"arr.0.1", "11"},
      {"a..c", "2"},       // the empty segment names the member ""
      {"n", ""},            // null is found
      {"n.x", "<none>"},    // null before the last segment finds nothing
      {"s.0", "<none>"},    // a string is not entered
      {"a.b.c", "<none>"},  // nor a number
      {"", "<none>"},
      {"missing", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const json::Value* v = Get(rec, c.path);
    EXPECT_EQ(v == nullptr ? std::string("<none>") : Key(v), c.want);
  }
  // A member whose name holds a dot is out of reach.
  EXPECT_EQ(Key(Get(rec, "a.b")), "1");
  // A null record reads like one without members.
  EXPECT_EQ(Get(json::Value(), "a"), nullptr);
}

TEST(Key, Texts) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  // The same number can differ by place: on its own it takes the %g form, so 0.00001 gives 1e-05,
  // while inside an array it takes the JSON form, where 1e-7 keeps its one-digit exponent.
  const Case cases[] = {
      {"null", ""},
      {"true", "true"},
      {"false", "false"},
      {"1", "1"},
      {"1.0", "1"},
      {"-0", "0"},
      {"-12", "-12"},
      {"999999999999999", "999999999999999"},
      {"1e15", "1e+15"},
      {"1234567890123456", "1.234567890123456e+15"},
      {"1.5", "1.5"},
      {"123456.5", "123456.5"},
      {"1234567.5", "1.2345675e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"-0.5", "-0.5"},
      {"1e300", "1e+300"},
      {R"(" padded ")", " padded "},
      {R"("")", ""},
      {"[]", "[]"},
      {R"({"b":1,"a":[true,null,"x<y&z>"]})", R"({"a":[true,null,"x\u003cy\u0026z\u003e"],"b":1})"},
      {R"([1.0,1e21,1e-7,0.5,-0])", "[1,1e+21,1e-7,0.5,-0]"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"(["\u2028"])", R"(["\u2028"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const json::Value v = parse(c.json);
    EXPECT_EQ(Key(&v), c.want);
  }
  EXPECT_EQ(Key(nullptr), "");
}

TEST(TypeName, ByValue) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  // The value decides, not the spelling: 3.0 and 1e300 have no fraction, so both are "int".
  const Case cases[] = {
      {"null", "null"}, {"true", "bool"},  {"3", "int"},          {"3.0", "int"},       {"1e300", "int"},
      {"3.5", "float"}, {R"("x")", "string"}, {"[1]", "array"}, {R"({"a":1})", "object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(typeName(parse(c.json)), c.want);
  }
}

TEST(FoldKey, TrimsLowersAndDropsOneDot) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // At most one dot goes, so "a.." keeps its first. U+00A0 and U+3000 are trimmed as white space,
  // and the last capital sigma becomes U+03C3 like the first, not the word-final U+03C2.
  const Case cases[] = {
      {"Alpha.BETA.", "alpha.beta"},
      {"  alpha.beta \t", "alpha.beta"},
      {"a..", "a."},
      {".", ""},
      {"\u00a0Host.Example\u3000", "host.example"},
      {"\u00c9COLE.", "\u00e9cole"},
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FoldKey(c.in), c.want);
  }
}

}  // namespace
}  // namespace drova::stat
