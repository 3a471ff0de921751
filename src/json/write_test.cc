/*
 * Pins down the exact text the JSON writer produces and the results of the two member lookups. The
 * larger tests are tables run in a loop, with SCOPED_TRACE naming the row that failed. Whole
 * strings are compared, so a change in key order, spacing, escaping or number form shows up as a
 * failure. Two tests go beyond tables: one starts writing at a given depth, the other nests arrays
 * far deeper than the parser accepts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "json/value.h"

namespace drova::json {
namespace {

TEST(Write, CompactAndIndented) {
  struct Case {
    std::string name;
    Value in;
    std::string_view compact, indented;
  };
  // The object with four members is listed out of order on purpose. Names compare as unsigned
  // bytes, so "B" (0x42) comes before "a" (0x61), and "é", whose UTF-8 form starts with 0xC3,
  // comes last.
  const Case cases[] = {
      {"null", Value(), "null", "null"},
      {"booleans", Array{true, false}, "[true,false]", "[\n  true,\n  false\n]"},
      {"number", 1.5, "1.5", "1.5"},
      {"empty array", Array{}, "[]", "[]"},
      {"empty object", Object{}, "{}", "{}"},
      {"members sorted by bytes", Object{{"b", 1}, {"a", 2}, {"B", 3}, {"\u00e9", 4}},
       R"({"B":3,"a":2,"b":1,"é":4})", "{\n  \"B\": 3,\n  \"a\": 2,\n  \"b\": 1,\n  \"\u00e9\": 4\n}"},
      {"nested", Object{{"a", Array{1, Object{{"x", nullptr}}, Array{}}}, {"e", Object{}}},
       R"({"a":[1,{"x":null},[]],"e":{}})",
       "{\n  \"a\": [\n    1,\n    {\n      \"x\": null\n    },\n    []\n  ],\n  \"e\": {}\n}"},
      {"escaped key", Object{{"<k>", "v"}}, R"({"\u003ck\u003e":"v"})", "{\n  \"\\u003ck\\u003e\": \"v\"\n}"},
      {"NaN and infinity have no JSON form",
       Array{std::nan(""), std::numeric_limits<double>::infinity()}, "[null,null]",
       "[\n  null,\n  null\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(c.in), c.compact);
    EXPECT_EQ(Write(c.in, Indent::TwoBlanks), c.indented);
  }
}

// The text already in the string must survive, since callers build larger output by writing
// several values into one buffer.
TEST(Write, WriteToAppends) {
  std::string out = "x=";
  WriteTo(out, Array{1, "a"});
  EXPECT_EQ(out, R"(x=[1,"a"])");
}

// A value nested at a starting depth (a row inside a list) indents its inner
// lines one level deeper and its closing bracket at that depth.
TEST(Write, WriteToFromADepth) {
  std::string out;
  // At depth 1 the key is indented by 2 * (1 + 1) = 4 blanks, the array element by 6 and the last
  // bracket by 2. The opening bracket gets no indent, because the caller has already placed it on
  // its line.
  WriteTo(out, Object{{"a", Array{1}}}, Indent::TwoBlanks, 1);
  EXPECT_EQ(out, "{\n    \"a\": [\n      1\n    ]\n  }");
  out.clear();
  // Without indentation the starting depth must have no effect on the output.
  WriteTo(out, Object{{"a", 1}}, Indent::None, 3);
  EXPECT_EQ(out, R"({"a":1})");
}

// A value a program built can nest deeper than any parsed one; writing it
// must not exhaust the call stack.
TEST(Write, DeepNestingCostsNoCallStack) {
  constexpr size_t kDepth = 200000;
  Value v = Array{};
  for (size_t i = 0; i < kDepth; ++i) {
    Array outer;  // not Array{v}: an initializer list copies its elements
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  const std::string out = Write(v);
  // The loop wraps kDepth arrays around the innermost empty one, which makes kDepth + 1 arrays of
  // two bracket bytes each: 400002 bytes with no commas.
  EXPECT_EQ(out.size(), 2 * (kDepth + 1));
  EXPECT_EQ(out.substr(0, 3), "[[[");
  // Value's own destructor recurses; unnest before it runs.
  while (v.isArray() && !v.asArray().empty()) {
    // The inner value goes to a local first, because it lives inside the array that the assignment
    // to v releases.
    Value inner = std::move(v.asArray().front());
    v = std::move(inner);
  }
}

TEST(WriteString, Escapes) {
  struct Case {
    std::string_view name, in, want;
  };
  const Case cases[] = {
      {"plain", "hello", R"("hello")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"newline, return, tab", "\n\r\t", R"("\n\r\t")"},
      {"backspace and form feed as \\u", "\b\f", R"("\u0008\u000c")"},
      {"other controls lower-case hex", std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL kept", "\x7f", "\"\x7f\""},
      {"html-sensitive", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid UTF-8 kept", "h\u00e9 \u65e5 \U0001F600 \ufffd", "\"h\u00e9 \u65e5 \U0001F600 \ufffd\""},
      {"stray byte", "a\xffz", R"("a\ufffdz")"},
      {"truncated sequence, one per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"encoded surrogate, one per byte", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    WriteString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(FormatNumber, ShortestWithExponentOnlyAtTheExtremes) {
  struct Case {
    double in;
    std::string_view want;
  };
  // The rows sit on both sides of each limit: 1e-6 and 1e20 stay in plain decimal form, while
  // 9.99e-7 and 1e21 switch to an exponent. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so the literal has already become ...992 before it is formatted.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {0.5, "0.5"},
      {1234567, "1234567"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1e300, "-1e+300"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatNumber(c.in), c.want);
  }
}

TEST(FindFold, ExactMatchFirstThenIgnoringCase) {
  const Object obj{{"Name", 1}, {"name", 2}, {"other", 3}};
  ASSERT_NE(FindFold(obj, "name"), nullptr);
  EXPECT_EQ(*FindFold(obj, "name"), Value(2));
  EXPECT_EQ(*FindFold(obj, "Name"), Value(1));
  EXPECT_EQ(*FindFold(obj, "NAME"), Value(1));  // the first in byte order
  EXPECT_EQ(*FindFold(obj, "OTHER"), Value(3));
  // A prefix must not match: the lengths differ, so the folding comparison rejects it before
  // looking at a letter.
  EXPECT_EQ(FindFold(obj, "othe"), nullptr);
}

TEST(ValueFind, OnlyObjectsHaveMembers) {
  const Value obj = Object{{"a", 1}};
  ASSERT_NE(obj.find("a"), nullptr);
  EXPECT_EQ(*obj.find("a"), Value(1));
  EXPECT_EQ(obj.find("A"), nullptr);
  // A value of another type gives nullptr; without the type check in find, asObject would throw
  // std::bad_variant_access here.
  EXPECT_EQ(Value(Array{1}).find("a"), nullptr);
  EXPECT_EQ(Value("a").find("a"), nullptr);
}

}  // namespace
}  // namespace drova::json
