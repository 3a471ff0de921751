/*
 * Runs JSON texts through the table format with the testing render helper and compares the output
 * byte for byte, so every blank and line break counts. Two tables of cases cover list documents
 * and single documents, each case pairing data and options with the text it must give; sanitize is
 * called directly.
 */
#include "render/formats/table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "testing/render.h"

namespace drova::render {
namespace {

using testing::render;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Takes a plain function pointer, so the lambdas in the case tables can't capture. Each one starts
// from default options and sets only what its case needs.
Options with(void (*set)(Options&)) {
  Options o;
  set(o);
  return o;
}

TEST(Table, ListDocuments) {
  // Longer than the default list limit of 40, so one row serves the default, wide and max_width
  // cases.
  const std::string desc60 = repeat("d", 60);
  const std::string described = R"([{"_id":"1","name":"alpha","description":")" + desc60 + R"("}])";
  struct Case {
    std::string name, data;
    Options opts;
    std::string want;
  };
  // The blank counts follow from writeLine: column width less text width plus 2. At the default
  // limit the cell is 39 letters and an ellipsis, 40 characters wide, so the 11-letter DESCRIPTION
  // gets 40 - 11 + 2 = 31 blanks; wide gives 60 - 11 + 2 = 51.
  const Case cases[] = {
      {"empty list", R"({"items":[]})", {}, "No results.\n"},
      {"empty list without headers", "[]", with([](Options& o) { o.no_headers = true; }), "No results.\n"},
      {"columns padded to the widest text plus two",
       R"([{"a":"abc","b":"x"},{"a":"a","b":"hello"}])", {},
       "A    B\n"
       "abc  x\n"
       "a    hello\n"},
      {"no headers: widths from the data only", R"([{"a":"x","bb":"y"}])",
       with([](Options& o) { o.no_headers = true; }), "x  y\n"},
      {"an empty last cell leaves no trailing blanks", R"([{"a":"x","b":"y"},{"a":"long"}])", {},
       "A     B\n"
       "x     y\n"
       "long\n"},
      {"cells on one line, controls removed", R"([{"a":"a\nb\tc\u0007d\u001be\r","b":"z"}])", {},
       "A         B\n"
       "a b cde   z\n"},
      {"40-byte limit with an ellipsis", described, {},
       "_ID  DESCRIPTION" + std::string(31, ' ') + "NAME\n" + "1    " + repeat("d", 39) + "\u2026  alpha\n"},
      {"wide shows the whole cell", described, with([](Options& o) { o.wide = true; }),
       "_ID  DESCRIPTION" + std::string(51, ' ') + "NAME\n" + "1    " + desc60 + "  alpha\n"},
      {"max width", described, with([](Options& o) { o.max_width = 10; }),
       "_ID  DESCRIPTION  NAME\n1    ddddddddd\u2026   alpha\n"},
      {"max width 1 keeps the first byte", R"([{"a":"xyz","b":"q"}])", with([](Options& o) { o.max_width = 1; }),
       "A  B\nx  q\n"},
      {"objects print as compact JSON", R"([{"o":{"k":"<v>","a":[1,2.5]}}])", {},
       "O\n{\"a\":[1,2.5],\"k\":\"\\u003cv\\u003e\"}\n"},
      {"rows without members", "[{},{}]", {}, "\n\n\n"},
      {"widths count characters, headers upper-cased", R"([{"name":"h\u00e9llo","stra\u00dfe":"\u00e9","x":1}])", {},
       "NAME   STRA\u00dfE  X\nh\u00e9llo  \u00e9       1\n"},
      {"a cut inside a character moves to its start", R"([{"a":"\u00e9\u00e9\u00e9\u00e9\u00e9"}])",
       with([](Options& o) { o.max_width = 4; }), "A\n\u00e9\u2026\n"},
      {"preferred and sorted", R"([{"n":"b","v":2},{"n":"a","v":1},{"n":"c"}])",
       with([](Options& o) { o.sort = "-v"; }), "V  N\n2  b\n1  a\n   c\n"},
      {"fields name the columns", R"([{"a":1,"e":{"m":"x"}}])",
       with([](Options& o) { o.fields = {"e.m", "zz", "a"}; }), "E.M  ZZ  A\nx        1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> preferred;
    // Preferred columns are an argument of the helper, not an option, so the case is picked by its
    // name: renaming it there alone would drop them.
    if (c.name == "preferred and sorted") preferred = {"v", "n"};
    const testing::Rendered r = render("table", c.data, c.opts, preferred);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(Table, ObjectDocuments) {
  struct Case {
    std::string name, data;
    Options opts;
    std::string want;
  };
  const std::string long150 = repeat("v", 150);
  // Members come in byte order of their names, and only kept names set the width. Width counts
  // bytes but padding counts characters: with a two-byte é and ab the width is 2, so é gets one
  // blank of padding plus the two of the gap. A document that is not an object skips sanitizing
  // and the limit, hence the kept line break.
  const Case cases[] = {
      {"members sorted and aligned, empty values keep their blanks", R"({"b":1,"long_name":null,"a":"x"})", {},
       "a          x\n"
       "b          1\n"
       "long_name  \n"},
      {"fields filter the members", R"({"b":1,"a":"x"})", with([](Options& o) { o.fields = {"zz", "a"}; }),
       "a  x\n"},
      {"no member kept prints nothing", R"({"b":1})", with([](Options& o) { o.fields = {"zz"}; }), ""},
      {"100-byte limit", R"({"k":")" + long150 + R"("})", {}, "k  " + repeat("v", 99) + "\u2026\n"},
      {"wide", R"({"k":")" + long150 + R"("})", with([](Options& o) { o.wide = true; }), "k  " + long150 + "\n"},
      {"nested values as compact JSON, on one line", R"({"o":{"x":[1,{"y":"a\nb"}]}})", {},
       "o  {\"x\":[1,{\"y\":\"a\\nb\"}]}\n"},
      {"padding counts characters", R"({"\u00e9":1,"ab":2})", {}, "ab  2\n\u00e9   1\n"},
      {"a number", "3", {}, "3\n"},
      {"a text keeps its line breaks", R"("a\nb")", {}, "a\nb\n"},
      {"null", "null", {}, "\n"},
      {"no headers and sort change nothing", R"({"b":2,"a":1})",
       with([](Options& o) {
         // Object rendering reads neither option: there is no header line, and sort applies to
         // rows.
         o.no_headers = true;
         o.sort = "-a";
       }),
       "a  1\nb  2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Rendered r = render("table", c.data, c.opts);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(Table, Sanitize) {
  // Each byte is handled alone, so CR LF gives two blanks, and only the escape byte of "\x1b[0m"
  // goes while "[0m" stays. Bytes from 0x80 up pass through.
  EXPECT_EQ(sanitize(std::string_view("a\r\nb\tc\x01\x7f\x1b[0m\xc3\xa9", 14)), "a  b c[0m\xc3\xa9");
}

}  // namespace
}  // namespace drova::render
