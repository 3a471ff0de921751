/*
 * Holds Parse and ParseMembers to exact results: the value for text that is read, the whole
 * message for text that is refused. Tables of named cases go through two helpers, mustParse for
 * text that has to be read and parseError for text that has to fail. Between them the cases take
 * the fast path, the UTF-8 repair and the scan's rewrites, so a change to one of these steps shows
 * up here. Later tests cover the depth limit, the round trip through Write and the raw text kept
 * for members.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "json/value.h"

namespace drova::json {
namespace {

// Returns null after a failed parse, so the caller still runs its own comparison. ASSERT cannot be
// used here because it returns void from the function it stands in.
Value mustParse(std::string_view text) {
  Result<Value> r = Parse(text);
  // The streamed part is evaluated only when the check fails, so error() is not called on a result
  // that holds a value.
  EXPECT_TRUE(r.ok()) << testing::PrintToString(text) << ": " << r.error().msg;
  return r.ok() ? r.value() : Value();
}

// Text that is wrongly accepted gives "no error", which equals none of the expected messages, so
// the caller's comparison fails and shows it.
std::string parseError(std::string_view text) {
  Result<Value> r = Parse(text);
  if (r.ok()) return "no error";
  // load() builds its refusals with errs::Plain, and this holds it to that.
  EXPECT_TRUE(r.error().plain);
  return r.error().msg;
}

TEST(Parse, Values) {
  struct Case {
    std::string name;
    std::string_view in;
    Value want;
  };
  const Case cases[] = {
      {"null", "null", Value()},
      {"surrounding white space", " \t\r\n true \n", true},
      {"integer is a double", "42", 42.0},
      {"fraction and exponent", "-1.5e3", -1500.0},
      {"string escapes", R"("a\"\\\/\b\f\n\r\t\u0041\u00e9")", "a\"\\/\b\f\n\r\tA\u00e9"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"nested", R"({"a":[1,{"b":null}],"c":{}})", Object{{"a", Array{1, Object{{"b", nullptr}}}}, {"c", Object{}}}},
      {"last duplicate wins", R"({"a":1,"b":2,"a":3})", Object{{"a", 3}, {"b", 2}}},
      {"duplicates in nested objects", R"([{"k":"x","k":"y"}])", Array{Object{{"k", "y"}}}},
      {"30-digit integer", "123456789012345678901234567890", 123456789012345678901234567890.0},
      {"big integers inside containers", R"({"n":[18446744073709551616,-9223372036854775809]})",
       Object{{"n", Array{18446744073709551616.0, -9223372036854775809.0}}}},
      {"largest 64-bit integers", "[18446744073709551615,-9223372036854775808]",
       Array{18446744073709551615.0, -9223372036854775808.0}},
      {"integer beyond 2^53 rounds", "9007199254740993", 9007199254740992.0},
      {"underflow reads as zero", "1e-400", 0.0},
      {"lone high surrogate", R"("a\ud800b")", "a\ufffdb"},
      {"lone low surrogate", R"("\udc00")", "\ufffd"},
      {"high surrogate before a letter", R"("\ud800\u0041")", "\ufffdA"},
      {"surrogate pair", R"("\ud83d\ude00")", "\U0001F600"},
      {"low then pair", R"("\udc00\ud83d\ude00")", "\ufffd\U0001F600"},
      {"invalid byte in a string", "\"a\xff" "b\"", "a\ufffdb"},
      {"truncated sequence in a key", "{\"k\xe2\x82\":1}", Object{{"k\ufffd\ufffd", 1}}},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "\ufffd\ufffd\ufffd"},
      {"overlong and out of range", "\"\xc0\xaf\xf4\x90\x80\x80\"", "\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {"valid UTF-8 untouched", "\"h\u00e9 \U0001F600\"", "h\u00e9 \U0001F600"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure raised inside mustParse as well as to one raised here.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mustParse(c.in), c.want);
  }
}

// The first three texts write -0 as an integer, which has no sign once parsed, so the scan has to
// turn it into -0.0 first. The last two are already doubles and keep their sign on the fast path.
TEST(Parse, NegativeZeroKeepsItsSign) {
  for (std::string_view in : {"-0", "[-0]", "{\"a\": -0 }", "-0.0", "-0e0"}) {
    SCOPED_TRACE(in);
    Value v = mustParse(in);
    // The child lives inside v, so it is copied into a new Value before v is overwritten.
    if (v.isArray()) v = Value(v.asArray()[0]);
    if (v.isObject()) v = Value(*v.find("a"));
    ASSERT_TRUE(v.isNumber());
    EXPECT_EQ(v.asNumber(), 0.0);
    // -0.0 == 0.0 holds, so the comparison above cannot tell the two apart; only the sign bit can.
    EXPECT_TRUE(std::signbit(v.asNumber()));
  }
  // Text that merely looks like it, inside strings and dates, changes nothing.
  EXPECT_EQ(mustParse(R"(["2024-01-05","x-0",0])"), Value(Array{"2024-01-05", "x-0", 0}));
}

TEST(Parse, Errors) {
  struct Case {
    std::string_view name;
    // Owned strings, because some cases build their text and message at run time and a view of
    // those temporaries would dangle.
    std::string in, want;
  };
  // The scan stops at the first fault in text order. In "01" number() ends after the leading 0, so
  // the 1 is reported as text after a complete value. The integer of 401 digits is over the 300 at
  // which number() asks strtod, which gives infinity, hence the range message. The empty text may
  // be refused by the parser or by the scan; both use the same wording.
  const Case cases[] = {
      {"empty", "", "unexpected end of JSON input"},
      {"only white space", "  \n", "unexpected end of JSON input"},
      {"truncated array", "[1,2", "unexpected end of JSON input"},
      {"truncated object", R"({"a":)", "unexpected end of JSON input"},
      {"truncated string", R"(["abc)", "unexpected end of JSON input"},
      {"truncated literal", "tru", "unexpected end of JSON input"},
      {"truncated number", "[1.", "unexpected end of JSON input"},
      {"trailing garbage", "[1,2]x", "invalid character 'x' after top-level value"},
      {"two documents", "1 2", "invalid character '2' after top-level value"},
      {"leading zero", "01", "invalid character '1' after top-level value"},
      {"unknown start", "?", "invalid character '?' looking for beginning of value"},
      {"double comma", "[1,,2]", "invalid character ',' looking for beginning of value"},
      {"trailing comma in array", "[1,]", "invalid character ']' looking for beginning of value"},
      {"trailing comma in object", R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"unquoted key", "{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"missing colon", R"({"a" 1})", "invalid character '1' after object key"},
      {"missing comma in array", "[1 2]", "invalid character '2' after array element"},
      {"missing comma in object", R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"mismatched bracket", "[1}", "invalid character '}' after array element"},
      {"bad literal", "nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"minus alone", "-x", "invalid character 'x' in numeric literal"},
      {"point without digits", "1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"exponent without digits", "1e+", "unexpected end of JSON input"},
      {"exponent letter", "1ex", "invalid character 'x' in exponent of numeric literal"},
      {"leading point", ".5", "invalid character '.' looking for beginning of value"},
      {"raw control in string", "\"a\tb\"", R"(invalid character '\t' in string literal)"},
      {"bad escape", R"("\x")", "invalid character 'x' in string escape code"},
      {"bad unicode escape", R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
      {"single quote", "'a'", R"(invalid character '\'' looking for beginning of value)"},
      {"invalid byte outside strings", "[\xff]", "invalid character '\ufffd' looking for beginning of value"},
      {"number out of range", "[1e400]", "number 1e400 is out of range"},
      {"huge integer out of range", "[1" + std::string(400, '0') + "]",
       "number 1" + std::string(400, '0') + " is out of range"},
      {"big integer then a syntax error", "[123456789012345678901234567890 x]", "invalid character 'x' after array element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseError(c.in), c.want);
  }
}

// The refusal has to come before convert(), whose recursion follows the nesting.
TEST(Parse, DeepNestingIsAnErrorNotACrash) {
  const std::string open(100'000, '[');
  // The brackets are never closed, yet the depth is reported and not the missing end, because the
  // limit is reached first.
  EXPECT_EQ(parseError(open), "exceeded max depth");
  EXPECT_EQ(parseError(open + std::string(100'000, ']')), "exceeded max depth");
  std::string objects;
  // Objects share the scan's stack with arrays, so the same limit counts both.
  for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
  EXPECT_EQ(parseError(objects), "exceeded max depth");
}

// Tries the limit from both sides: 1024 levels are read, converted and written back, and one more
// is refused.
TEST(Parse, NestingUpToTheLimitReadsAndWritesBack) {
  const std::string ok = std::string(1024, '[') + std::string(1024, ']');
  Result<Value> r = Parse(ok);
  ASSERT_TRUE(r.ok()) << r.error().msg;
  EXPECT_EQ(Write(r.value()), ok);
  EXPECT_EQ(parseError(std::string(1025, '[') + std::string(1025, ']')), "exceeded max depth");
}

TEST(Parse, WriteReadsBack) {
  // The texts are already in the form Write produces, down to the exponent signs and the choice of
  // escaped characters, so the output can be compared byte for byte.
  const std::string_view docs[] = {
      R"({"a":[1,2.5,-3e-7,1e+300],"b":{"c":"x\u003cy\u2028\"z\\"},"d":[true,false,null]})",
      R"(["\u0000\u001f","é","😀"])",
  };
  for (std::string_view doc : docs) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(Write(mustParse(doc)), doc);
  }
}

TEST(ParseMembers, KeepsRawText) {
  // A raw span starts after the white space before a value and ends right after its last
  // character, so the outer spaces here are dropped while those inside the list stay.
  Result<std::map<std::string, RawMember, std::less<>>> r = ParseMembers(
      R"( { "id" : 1.0 , "list":[1, 2 ,{"x":[]}], "s":"a\u0041",
            "big": 123456789012345678901234567890, "neg": -0, "n":null,"id":2.50 } )");
  ASSERT_TRUE(r.ok()) << r.error().msg;
  const auto& m = r.value();
  // Seven members are written but "id" appears twice, which leaves six.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m.at("id").raw, "2.50");  // the last duplicate wins, raw text and value alike
  EXPECT_EQ(m.at("id").value, Value(2.5));
  EXPECT_EQ(m.at("list").raw, R"([1, 2 ,{"x":[]}])");
  EXPECT_EQ(m.at("list").value, Value(Array{1, 2, Object{{"x", Array{}}}}));
  // The raw text keeps the escape as written; only the value is decoded.
  EXPECT_EQ(m.at("s").raw, R"("a\u0041")");
  EXPECT_EQ(m.at("s").value, Value("aA"));
  // The ".0" that lets the parser read this integer goes into a rewritten copy. Raw text is cut
  // from the text before those rewrites, so it does not show.
  EXPECT_EQ(m.at("big").raw, "123456789012345678901234567890");
  EXPECT_EQ(m.at("neg").raw, "-0");
  EXPECT_TRUE(std::signbit(m.at("neg").value.asNumber()));
  EXPECT_EQ(m.at("n").raw, "null");
}

// The first two texts are valid JSON and are refused by the type of their root; the third already
// fails in load().
TEST(ParseMembers, RejectsOtherValuesAndBadText) {
  EXPECT_EQ(ParseMembers("[1]").error().msg, "expected a JSON object, found an array");
  EXPECT_EQ(ParseMembers(R"("x")").error().msg, "expected a JSON object, found a string");
  EXPECT_EQ(ParseMembers(R"({"a":1)").error().msg, "unexpected end of JSON input");
  // An object without members is a success with an empty map, not an error.
  Result<std::map<std::string, RawMember, std::less<>>> empty = ParseMembers("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

}  // namespace
}  // namespace drova::json
