// A record written again from its text must be byte for byte what decoding it
// and writing the decoded record gives; what the rewriter is not sure of it
// must leave alone, with the output as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "stat/pattern.h"
#include "stat/rewrite.h"
#include "stat/scan.h"
#include "stat/walk.h"

namespace drova::stat::detail {
namespace {

// What one Extract run is set up with. The Rewriter takes pointers to path and pattern and a view
// of name, so an Extract must outlive the Rewriter made from it.
struct Extract {
  Path path;
  Pattern pattern;
  std::string name;
};

// The record decoded and written as Filter (no extract) or Extract does.
std::string decoded(const std::string& padded, size_t n, const Extract* x) {
  Decoder dec;
  OutBuf out;
  Fault f;
  // Writing happens inside the callback, while the decoded view is at hand. The lambda is generic,
  // and v below takes the type of whatever view it is given.
  const bool ok = dec.decode(
      std::string_view(padded.data(), n),
      [&](auto view) {
        // A null record is written as "null" without an extract and as "{}" with one. rewritten()
        // gives its Rewriter the same two texts, otherwise null records would differ.
        if (x == nullptr) {
          WriteRecord(out, view, nullptr, {}, "null");
          return;
        }
        // Declared outside the condition because match may point into it and is still needed by
        // WriteRecord.
        std::string buf;
        decltype(view) v;
        std::string_view match;
        if (Locate(view, x->path, v) && x->pattern.Find(KeyText(v, buf), match)) {
          const std::string_view name = x->name;
          WriteRecord(out, view, &name, match, "{}");
        } else {
          WriteRecord(out, view, nullptr, {}, "{}");
        }
      },
      f);
  // The rewriter's output starts with "{" or is "null", so this prefix can't equal it: text the
  // rewriter takes but the decoder refuses fails the comparison.
  return ok ? std::string(out.view()) : "(fault) " + f.msg;
}

// What the rewriter gives after "prefix", or "(decode)" when it declines
// (checking that it then left the output as it was).
std::string rewritten(const std::string& padded, size_t n, const Extract* x) {
  const Rewriter rw = x == nullptr ? Rewriter("null") : Rewriter("{}", &x->path, &x->pattern, x->name);
  OutBuf out;
  // With bytes already in the buffer, a failed write must cut back to where it started, not to
  // empty, and a good one must append.
  out.append("prefix");
  if (!rw.write(std::string_view(padded.data(), n), out)) {
    EXPECT_EQ(out.view(), "prefix");
    return "(decode)";
  }
  EXPECT_EQ(out.view().substr(0, 6), "prefix");
  return std::string(out.view().substr(6));
}

// The rewriter's string scan loads 16 bytes at a time and may read past the end of the record; the
// added zeros keep those reads inside the string. Callers pass the record's own length separately.
std::string padded(std::string_view text) { return std::string(text) + std::string(kPadding, '\0'); }

Extract extractOf(std::string_view path) {
  return Extract{ParsePath(path), std::move(Pattern::Compile("^[a-z]+://([^/]+)").value()), "host"};
}

TEST(Rewrite, PlainRecordsAreWrittenAsTheDecoderWouldWriteThem) {
  // Some cases pick a branch by size. 9007199254740993 is 2^53 + 1, so it is written by way of a
  // double, as 9007199254740992. The last record has 21 members, more than the 16 that reorder()
  // sorts by insertion, so std::stable_sort runs and must leave the later a03, with 0, as the one
  // kept.
  const char* cases[] = {
      R"({"b":1,"a":2})",
      R"({"a":1,"b":{"d":[1,2,{"z":true,"y":null}],"c":"x"}})",
      R"({"b":1,"a":2,"b":3,"a":{"q":1,"p":2,"q":3}})",  // the last of duplicates
      "{ \"b\" :\t[ ] ,\r\n\"a\" : { } , \"c\":[ 1 , \"2\" ] }",
      R"({})",
      R"({"":"","é":1,"e":2})",
      R"({"s":"<a href='x'>&amp;</a>","t":"é — ü 😀"})",
      "{\"u\":\"line\xe2\x80\xa8sep para\xe2\x80\xa9sep \xe2\x80\xa7\"}",
      R"({"n":[0,-1,7,123456789012345,-123456789012345,1234567890123456,9007199254740993]})",
      R"({"n":[-9223372036854775808,9223372036854775807]})",
      R"({"f":[0.5,0.58,-2.25,10.125,0.000001,0.00001234,123456789.12345,99999999999999.9]})",
      R"({"f":[0.50,1.0,-0.0,0.0,0.0000001,0.0000009,1234567890.1234567,0.1234567890123456]})",
      R"({"e":[1e5,1E-7,-2.5e+3,1e21,1.5e300,5e-324,0e0]})",
      R"({"k":{"m":{"n":{"o":{"p":{"q":{"r":{"s":{"t":{"u":{"v":"deep"}}}}}}}}}}})",
      "null",
      "  null  ",
      R"({"a20":1,"a19":2,"a18":3,"a17":4,"a16":5,"a15":6,"a14":7,"a13":8,"a12":9,"a11":10,)"
      R"("a10":11,"a09":12,"a08":13,"a07":14,"a06":15,"a05":16,"a04":17,"a03":18,"a02":19,"a01":20,"a03":0})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const std::string text = padded(c);
    const size_t n = std::strlen(c);
    const std::string want = decoded(text, n, nullptr);
    // A record the decoder refuses gives nothing to compare with, so it ends the test. Below,
    // "(decode)" can't equal want either, which makes the rewriter take every one of these cases.
    ASSERT_EQ(want.rfind("(fault)", 0), std::string::npos) << want;
    EXPECT_EQ(rewritten(text, n, nullptr), want);
  }
}

// The rewriter makes room for a record's output before it writes it: values
// whose output is several times their text, from end to end of a record,
// must still be written whole (and, under the address checker, inside the
// buffer).
TEST(Rewrite, OutputManyTimesTheTextFitsItsRoom) {
  std::string escapes = "{\"s\":\"";
  for (int i = 0; i < 3000; ++i) escapes += i % 7 == 0 ? "\xe2\x80\xa8" : i % 2 ? "<" : "&";
  escapes += "\"}";
  std::string exponents = "{\"n\":[1e20";
  for (int i = 0; i < 3000; ++i) exponents += i % 3 ? ",1e20" : ",-9e20";
  exponents += "]}";
  std::string names = "{";
  for (int i = 0; i < 500; ++i) names += (i ? ",\"<" : "\"<") + std::to_string(i) + "\":1e9";
  names += "}";
  const Extract x = extractOf("a");
  for (const std::string& r : {escapes, exponents, names, std::string("{\"a\":\"x://<&><&>\"}")}) {
    SCOPED_TRACE(r.substr(0, 40));
    const std::string text = padded(r);
    for (const Extract* e : {static_cast<const Extract*>(nullptr), &x}) {
      const std::string want = decoded(text, r.size(), e);
      ASSERT_EQ(want.rfind("(fault)", 0), std::string::npos) << want;
      ASSERT_GT(want.size(), r.size() * 2);
      EXPECT_EQ(rewritten(text, r.size(), e), want);
    }
  }
}

TEST(Rewrite, DeclinesWhatItIsNotSureOf) {
  // The refusals come at different stages. 9223372036854775808 is 2^63, one more than int64_t
  // holds, so from_chars fails. In 01 the number ends after the 0, and the 1 is neither a comma
  // nor a closing brace. The surrogate's bytes pass the string scan and are refused only by the
  // UTF-8 check after the whole object is written, when the output has to be cut back.
  const char* cases[] = {
      R"({"a":"tab\tescaped"})",        // an escape
      R"({"a\"b":1})",                   // an escaped name
      R"({"a":-0})",                     // -0
      R"({"a":[1,-0]})",                 //
      R"({"a":9223372036854775808})",    // beyond 64 bits
      R"({"a":1e400})",                  // beyond a double
      "{\"a\":\"\xff\"}",                // not UTF-8
      "{\"a\":\"\xed\xa0\x80\"}",        // a surrogate's bytes
      "{\"a\":\"ctl\x01\"}",             // a raw control byte
      R"({"a":1,})",                     // not JSON
      R"({"a":01})",                     //
      R"({"a":.5})",                     //
      R"({"a":tru})",                    //
      R"({"a":1} x)",                    //
      R"({"a":1)",                       //
      R"({"a" 1})",                      //
      R"({"a":"unterminated)",           //
      R"([1,2])",                        // not an object
      R"("text")",                       //
      "",                                //
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const std::string text = padded(c);
    EXPECT_EQ(rewritten(text, std::strlen(c), nullptr), "(decode)");
  }
  // Nesting deeper than it recurses.
  const std::string deep = padded(std::string(100, '[') + std::string(100, ']'));
  const std::string wrapped = padded("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}");
  // Only this one reaches the depth limit: the object is level 1, its arrays start at level 2, and
  // the one at level 65 is refused. The bare arrays are declined at their first byte, as a record
  // must be an object or null.
  EXPECT_EQ(rewritten(wrapped, wrapped.size() - kPadding, nullptr), "(decode)");
  EXPECT_EQ(rewritten(deep, deep.size() - kPadding, nullptr), "(decode)");
}

TEST(Rewrite, ExtractSetsTheMemberAsTheDecoderWould) {
  struct Case {
    const char* path;
    const char* record;
  };
  // An index segment is settled by what it meets. For list.1 the writer notes that the path enters
  // an array, and a Seeker looks up element 1 once the members are written; for a.0 the value is
  // an object, so "0" is matched as a name. With data given twice, the second one clears what the
  // first had found.
  const Case cases[] = {
      {"data.value", R"({"id":1,"data":{"value":"https://api.example.com/x","t":2}})"},
      {"data.value", R"({"id":1,"data":{"value":"plain text"}})"},             // no match
      {"data.value", R"({"id":1,"data":{"other":"https://a/"}})"},             // nothing there
      {"data.value", R"({"id":1,"data":"https://a/"})"},                       // not an object
      {"data.value", R"({"data":{"value":"https://first/"},"data":{"value":"https://last/"}})"},
      {"data.value", R"({"data":{"value":"https://first/","value":"https://last/"}})"},
      {"data.value", R"({"host":"old","data":{"value":"https://new.example/"}})"},  // replaced
      {"data.value", R"({"a":1,"zz":2,"data":{"value":"https://x<y&z/"}})"},       // escaped when written
      {"data.value", R"({"data":{"value":null}})"},
      {"data.value", R"({"data":{"value":7}})"},  // a number: decoded
      {"data.value", R"({"data":{"value":["https://a/"]}})"},
      {"list.1", R"({"list":["https://zero/","https://one/"]})"},
      {"list.5", R"({"list":["https://zero/"]})"},
      {"list.x", R"({"list":["https://zero/"]})"},
      {"a.0", R"({"a":{"0":"https://key/"}})"},
      {"", R"({"a":"https://a/"})"},
      {"a", R"({"a":"https://a/","b":{"c":[1,{"d":"e"}]}})"},
      {"a", "null"},
      {"data.value", R"({"data":{"value":"https:\/\/escaped/"}})"},  // decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.record);
    const Extract x = extractOf(c.path);
    const std::string text = padded(c.record);
    const size_t n = std::strlen(c.record);
    const std::string want = decoded(text, n, &x);
    const std::string got = rewritten(text, n, &x);
    // Declining is a right answer here: a number or an array at the path, or an escape, ends that
    // way. Only what is written has to match.
    if (got != "(decode)") {
      EXPECT_EQ(got, want);
    }
  }
  // The common shapes are not left to the decoder.
  const Extract x = extractOf("data.value");
  // In the last record null counts as found with an empty key text, which the pattern can't match,
  // so it is written without a host.
  for (const char* r : {R"({"id":1,"data":{"value":"https://api.example.com/x","t":2}})",
                        R"({"host":"old","data":{"value":"https://new.example/"}})", R"({"data":{"value":null}})"}) {
    const std::string text = padded(r);
    EXPECT_NE(rewritten(text, std::strlen(r), &x), "(decode)") << r;
  }
}

// Decimals are copied when their text is already the shortest one: around
// 15 significant digits, trailing zeros and the 1e-6 edge.
TEST(Rewrite, DecimalsMatchTheDecoder) {
  // The seed is fixed, so the engine gives the same numbers on each run and a failure can be
  // repeated.
  std::mt19937 engine(5);
  auto rng = [&] { return static_cast<uint32_t>(engine()); };
  // With lead the first digit is 1 to 9, since JSON allows no zero before other digits and the
  // rewriter would decline the number.
  auto digits = [&](uint32_t n, bool lead) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 && lead ? 1 + rng() % 9 : rng() % 10));
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string num = rng() % 4 == 0 ? "-" : "";
    num += rng() % 3 == 0 ? "0" : digits(1 + rng() % 9, true);
    // Up to 7 zeros after the point reach both sides of the 1e-6 edge: 0.000001 has 5 and can be
    // copied, while 0.0000012 has 6 and must be read and written again.
    num += "." + std::string(rng() % 3 == 0 ? rng() % 8 : 0, '0') + digits(1 + rng() % 10, false);
    if (rng() % 5 == 0) num += "0";
    const std::string r = "{\"f\":" + num + "}";
    SCOPED_TRACE(r);
    const std::string text = padded(r);
    ASSERT_EQ(rewritten(text, r.size(), nullptr), decoded(text, r.size(), nullptr));
  }
}

// Random records of the shapes the rewriter takes: every one it writes must
// match the decoder's text, and nearly all must be taken.
TEST(Rewrite, RandomRecordsMatchTheDecoder) {
  std::mt19937 engine(11);
  auto rng = [&] { return static_cast<uint32_t>(engine()); };
  // The indexes below are drawn with fixed moduli, 10 names, 7 strings and 10 numbers, so change
  // them together with these arrays. The names repeat often enough to give duplicates, and
  // "\xe2\x82\xac" starts with the same byte as U+2028 but needs no escape.
  const char* names[] = {"a", "b", "ab", "host", "data", "value", "é", "<x>", "a.b", ""};
  const char* strings[] = {"", "x", "https://h.example/p", "a<b", "line\xe2\x80\xa8sep", "\xe2\x82\xac", "long text of some length"};
  const char* numbers[] = {"0", "-3", "42", "0.5", "1.25", "-0.75", "1e3", "2.50", "123456789012", "0.001"};
  std::function<void(std::string&, int)> value = [&](std::string& out, int depth) {
    // Past depth 3 only the four scalar cases can be drawn, which ends the recursion.
    switch (rng() % (depth > 3 ? 4 : 6)) {
      case 0: out += std::string("\"") + strings[rng() % 7] + "\""; break;
      case 1: out += numbers[rng() % 10]; break;
      case 2: out += rng() % 2 ? "true" : "null"; break;
      case 3: out += "false"; break;
      case 4: {
        out += '[';
        for (uint32_t i = 0, n = rng() % 4; i < n; ++i) {
          if (i) out += ',';
          value(out, depth + 1);
        }
        out += ']';
        break;
      }
      default: {
        out += '{';
        for (uint32_t i = 0, n = rng() % 6; i < n; ++i) {
          if (i) out += rng() % 4 ? "," : " , ";
          out += std::string("\"") + names[rng() % 10] + "\":";
          value(out, depth + 1);
        }
        out += '}';
      }
    }
  };
  const Extract x = extractOf("data.value");
  size_t taken = 0;
  constexpr int kRecords = 3000;
  for (int i = 0; i < kRecords; ++i) {
    std::string r = "{";
    for (uint32_t k = 0, n = rng() % 8; k < n; ++k) {
      if (k) r += ',';
      r += std::string("\"") + names[rng() % 10] + "\":";
      value(r, 1);
    }
    r += '}';
    SCOPED_TRACE(r);
    const std::string text = padded(r);
    for (const Extract* e : {static_cast<const Extract*>(nullptr), &x}) {
      const std::string got = rewritten(text, r.size(), e);
      if (got == "(decode)") continue;
      ++taken;
      ASSERT_EQ(got, decoded(text, r.size(), e));
    }
  }
  // Declined records are skipped above, so a rewriter that declined everything would pass without
  // this bar: of 3000 records tried in two ways, more than 5400 must be taken.
  EXPECT_GT(taken, size_t{kRecords} * 2 * 9 / 10);
}

}  // namespace
}  // namespace drova::stat::detail
