/*
 * Checks the flat Doc reader against the code that builds a Value tree: texts are read both ways,
 * and values and error messages must agree. The lookup cases put findFold and findFoldEach beside
 * FindFold on the same input. The walk test spells out the expected order instead. A Doc views its
 * text, so the strings here outlive the Doc and its Nodes.
 */
#include "json/doc.h"
#include "json/simdjson_lib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace drova::json {
namespace {

// Doc must hold exactly what the fast parser gives, or fail with its error,
// whether its own reader takes the text or leaves it to Parse. (Parse itself
// reads small documents with the Doc reader, so the comparison is with the
// fast parser alone.)
TEST(Doc, AgreesWithParse) {
  // The innermost brackets open at depth 1023 and 1024, counting from 0, to land on either side of
  // the nesting limit.
  const std::string deep = std::string(1024, '[') + std::string(1024, ']');
  const std::string too_deep = std::string(1025, '[') + std::string(1025, ']');
  const std::string docs[] = {
      // Read by the Doc itself.
      "null", " true ", "false", "0", "-1.5e3", "1E2", "0.1", "123456789012345678",
      "9007199254740993", "[18446744073709551615,-9223372036854775808]",
      "123456789012345678901234567890", "4.9406564584124654e-324", "1.7976931348623157e308",
      R"("")", R"("plain ascii longer than sixteen bytes, to cross a block")",
      R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac")", R"("a\u0000b")", R"("\ud83d\ude00x")",
      "\"h\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \xef\xbf\xbf\"", R"({"a":[1,{"b":null}],"c":{}})",
      R"({"a":1,"b":2,"a":3})", R"([{"k":"x","k":"y"}])", "[]", "{}", " [ 1 , 2 ] ",
      "\t{\r\n\"k\"\t:\n[ ]}\n", "{\n                        \"indented\": [\n   1]}", deep,
      // Left to Parse: repaired, rewritten or refused.
      "-0", "[-0]", "-0.0", "1e-400", R"("a\ud800b")", R"("\udc00")", R"("\ud800\u0041")",
      R"("\udc00\ud83d\ude00")", "\"a\xff" "b\"", "{\"k\xe2\x82\":1,\"k\":2}",
      "\"\xed\xa0\x80\"", "\"\xc0\xaf\xf4\x90\x80\x80\"", "\"\xe0\x80\x80\"", "\"\xc3\"",
      too_deep, "", "  ", "[1,2", R"({"a":)", "[\"abc", "tru", "nul!", "[1.", "[1,2]x", "1 2",
      "01", "?", "[1,,2]", "[1,]", R"({"a":1,})", "{a:1}", R"({"a" 1})", "[1 2]",
      R"({"a":1 "b":2})", "[1}", "-x", "1.e5", "1e+", "1ex", ".5", "+1", "\"a\tb\"",
      R"("\x")", R"("\u12g4")", R"("\u12")", "'a'", "[\xff]", "[1e400]", "\xef\xbb\xbf{}",
      "[123456789012345678901234567890 x]", "\v1", "[1]\f",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(testing::PrintToString(doc));
    Result<Value> want = detail::ParseFast(doc);
    Result<Doc> got = Doc::Parse(doc);
    Result<Value> parsed = Parse(doc);
    ASSERT_EQ(parsed.ok(), want.ok());
    if (parsed.ok()) {
      EXPECT_EQ(parsed.value(), want.value());
    }
    // The message is built only on a mismatch, when exactly one side failed; want.ok() picks the
    // side whose error() may be called.
    ASSERT_EQ(got.ok(), want.ok()) << (want.ok() ? got.error().msg : want.error().msg);
    if (!want.ok()) {
      EXPECT_EQ(got.error().msg, want.error().msg);
      EXPECT_TRUE(got.error().plain);
      continue;
    }
    const Value v = got->root().toValue();
    EXPECT_EQ(v, want.value());
    // 0.0 == -0.0 holds for doubles, so the sign of a root number is compared separately.
    if (v.isNumber()) {
      EXPECT_EQ(std::signbit(v.asNumber()), std::signbit(want->asNumber()));
    }
  }
}

TEST(Doc, FindFoldMatchesTheValueLookup) {
  struct Case {
    std::string_view name, doc, key;
  };
  // In {"iD":1,"ID":2,"Id":3} the key "id" has no exact match: "ID" replaces "iD" because 'I'
  // sorts before 'i', and "Id" then loses because 'd' sorts after 'D', which leaves 2. An equal
  // name does replace, so a later duplicate "ID" wins.
  const Case cases[] = {
      {"exact", R"({"id":1,"ID":2})", "id"},
      {"exact even when a folded name comes first", R"({"ID":1,"id":2})", "id"},
      {"last exact duplicate", R"({"id":1,"id":2,"Id":3})", "id"},
      {"first folded name in byte order", R"({"iD":1,"ID":2,"Id":3})", "id"},
      {"last duplicate of the folded name", R"({"Id":1,"ID":2,"ID":3})", "id"},
      {"missing", R"({"idx":1,"i":2})", "id"},
      {"only ASCII letters fold", "{\"\xc3\x89\":1}", "\xc3\xa9"},
      {"read by Parse", "{\"ID\":\"\xff\",\"Id\":2,\"ID\":3}", "id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> v = Parse(c.doc);
    Result<Doc> d = Doc::Parse(c.doc);
    ASSERT_TRUE(v.ok() && d.ok());
    const Value* want = FindFold(v->asObject(), c.key);
    Node got = d->root().findFold(c.key);
    ASSERT_EQ(got.present(), want != nullptr);
    if (want != nullptr) {
      EXPECT_EQ(got.toValue(), *want);
    }
    // The same among other keys, looked up together.
    const std::string_view keys[] = {"i", c.key, "a"};
    // One Node per key, as findFoldEach asserts. With c.key in the middle, a match makes the
    // search for the next name start at "a" and wrap round to "i". A new case must not use "i" or
    // "a" as its key, since the keys have to differ.
    Node each[3];
    d->root().findFoldEach(keys, each);
    EXPECT_EQ(each[1].present(), got.present());
    if (got.present()) {
      EXPECT_EQ(each[1].toValue(), got.toValue());
    }
  }
  Result<Doc> array = Doc::Parse("[1]");
  ASSERT_TRUE(array.ok());
  EXPECT_FALSE(array->root().findFold("a").present());
}

TEST(Doc, WalksElementsAndMembersInTextOrder) {
  Result<Doc> d = Doc::Parse(R"({"b":[1,"x",[2],{}],"a":true,"b":null})");
  ASSERT_TRUE(d.ok()) << d.error().msg;
  std::vector<std::pair<std::string, Type>> members;
  d->root().forEachMember([&](std::string_view name, Node v) {
    members.emplace_back(name, v.type());
  });
  EXPECT_EQ(members, (std::vector<std::pair<std::string, Type>>{
                         {"b", Type::Array}, {"a", Type::Bool}, {"b", Type::Null}}));
  std::vector<Type> elements;
  // Absent until set, which marks the first member: forEachMember cannot be stopped early, so
  // later calls must leave it alone.
  Node first;
  d->root().forEachMember([&](std::string_view, Node v) {
    if (!first.present()) first = v;
  });
  // The 2 inside [2] is not visited: the walk goes from entry 5, the inner array, to its end, 7,
  // which is the empty object.
  first.forEachElement([&](Node e) { elements.push_back(e.type()); });
  EXPECT_EQ(elements, (std::vector<Type>{Type::Number, Type::String, Type::Array, Type::Object}));
}

}  // namespace
}  // namespace drova::json
