/*
 * Tests the rules shared by the renderers, and the registry that hands renderers out, mainly with
 * tables of small cases. For most tests the data is JSON text: parse and Build turn it into a
 * Document, its columns are resolved or its rows sorted, and the result is compared as compact
 * JSON or a list of names. SCOPED_TRACE names the running case, and EXPECT lets later cases run
 * after a mismatch.
 */
#include "render/document.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "render/renderer.h"

namespace drova::render {
namespace {

// Malformed text records a failure but still gives a default value, so a failed result is never
// dereferenced.
json::Value parse(std::string_view text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// rowsJSON gives the rows of a list document as one JSON array, or the object.
std::string shown(const Document& doc) {
  // The leading word puts is_list into the text, so one comparison checks both the kind and the
  // content.
  if (!doc.is_list) return "object " + json::Write(doc.object);
  json::Array rows;
  for (const json::Object& r : doc.rows) rows.emplace_back(r);
  return "list " + json::Write(json::Value(rows));
}

TEST(Build, ListOrObjectByTheShapeOfTheData) {
  struct Case {
    std::string_view name, data, items_path, want;
  };
  // A sole member becomes the rows only when its array holds objects or nothing: {"items":[1,2]}
  // stays an object, {"items":[]} is a list of no rows. An items path that leads nowhere falls
  // back to the whole answer.
  const Case cases[] = {
      {"sole member holding objects is a list", R"({"items":[{"a":1},{"a":2}]})", "", R"(list [{"a":1},{"a":2}])"},
      {"sole member holding an empty array is an empty list", R"({"items":[]})", "", "list []"},
      {"sole member holding scalars stays an object", R"({"items":[1,2]})", "", R"(object {"items":[1,2]})"},
      {"two members stay an object", R"({"n":2,"rows":[{"a":1}]})", "", R"(object {"n":2,"rows":[{"a":1}]})"},
      {"items path selects the rows", R"({"n":2,"rows":[{"a":1}]})", "rows", R"(list [{"a":1}])"},
      {"dotted items path", R"({"d":{"r":[{"a":1}]},"n":1})", "d.r", R"(list [{"a":1}])"},
      {"missing items path uses the whole answer", R"({"n":2,"rows":[]})", "nope", R"(object {"n":2,"rows":[]})"},
      {"array elements that are no objects become value rows", R"([1,"a",{"x":1},null,[2]])", "",
       R"(list [{"value":1},{"value":"a"},{"x":1},{"value":null},{"value":[2]}])"},
      {"a scalar is an object document", "42", "", "object 42"},
      {"null is an object document", "null", "", "object null"},
      {"items path to a scalar", R"({"a":{"b":"x"},"c":1})", "a.b", R"(object "x")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shape shape;
    shape.items_path = std::string(c.items_path);
    // Passed with every case, even where the data has no member "a", so the last check shows that
    // Build hands columns on unfiltered.
    shape.columns = {"a"};
    Document doc = Build(parse(c.data), shape);
    EXPECT_EQ(shown(doc), c.want);
    EXPECT_EQ(doc.columns, std::vector<std::string>{"a"});
  }
}

TEST(Field, MemberFirstThenDottedPath) {
  // The row has both a flat member "a.b" and a b nested in a, so the first case fails if the
  // dotted path is tried before the exact name.
  const json::Value row = parse(R"({"a.b":"flat","a":{"b":"nested","c":{"d":4}},"n":null,"l":[{"x":1}]})");
  const json::Object& obj = row.asObject();
  struct Case {
    std::string_view name, want;
  };
  // "-" stands for nullptr, unlike the null that is found for "n". Empty pieces drop out, so
  // "a..c.d" walks a, c, d to 4; "l.0.x" finds nothing because arrays are not indexed.
  const Case cases[] = {
      {"a.b", R"("flat")"},  {"a.c.d", "4"},   {"a..c.d", "4"},     {".a.c.d.", "4"},
      {"n", "null"},         {"missing", "-"}, {"a.zz", "-"},       {"l.0.x", "-"},
      {"a.c.d.e", "-"},      {"n.x", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value* v = Field(obj, c.name);
    EXPECT_EQ(v == nullptr ? "-" : json::Write(*v), c.want);
  }
  // Addresses are compared, not contents: the empty path must give back the very value passed in.
  EXPECT_EQ(descend(row, ""), &row);
  EXPECT_EQ(descend(json::Value(3), "a"), nullptr);
}

TEST(ResolveColumns, Rules) {
  struct Case {
    std::string_view name, rows;
    std::vector<std::string> preferred, fields;
    bool wide;
    std::vector<std::string> want;
  };
  // In the case with both ids, byte order gives Z, _id, a, b, id; then _id goes to the front and
  // id keeps its place. The cap cuts twelve members, a to l, down to a to h.
  const Case cases[] = {
      {"fields win, unknown names kept", R"([{"a":1}])", {"a"}, {"zz", "a"}, false, {"zz", "a"}},
      {"preferred present in their own order", R"([{"_id":1,"name":2}])", {"status", "name", "_id"}, {}, false,
       {"name", "_id"}},
      {"dotted preferred found in any row", R"([{"a":1},{"error":{"message":"x"}}])", {"error.message", "zz"}, {},
       false, {"error.message"}},
      {"no preferred present: sorted, first id moved up", R"([{"b":1,"id":1,"a":1},{"_id":1,"Z":1}])",
       {"nope"}, {}, false, {"_id", "Z", "a", "b", "id"}},
      {"id alone moves up", R"([{"b":1,"id":1,"a":1}])", {}, {}, false, {"id", "a", "b"}},
      {"cap of eight", R"([{"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1}])", {}, {},
       false, {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"wide lifts the cap", R"([{"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1}])", {}, {}, true,
       {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"rows without members give no columns", R"([{},{}])", {}, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Build(parse(c.rows), Shape{"", c.preferred});
    Options opts;
    opts.fields = c.fields;
    opts.wide = c.wide;
    EXPECT_EQ(ResolveColumns(doc, opts), c.want);
  }
}

TEST(SortRows, ByCellTextStable) {
  struct Case {
    std::string_view name, rows, spec, want;
  };
  // Keys are texts, so 10 sorts before 100 and 100 before 9. A missing or null member has the
  // empty text: first when ascending, last when descending. "a.b" names no top-level member, so
  // both keys are empty and the stable sort leaves the rows alone.
  const Case cases[] = {
      {"empty spec keeps order", R"([{"n":2},{"n":1}])", "", R"([{"n":2},{"n":1}])"},
      {"numbers compare as text", R"([{"n":9},{"n":10},{"n":100}])", "n", R"([{"n":10},{"n":100},{"n":9}])"},
      {"descending, missing last", R"([{"t":"b"},{"x":1},{"t":"c"},{"t":"a"}])", "-t",
       R"([{"t":"c"},{"t":"b"},{"t":"a"},{"x":1}])"},
      {"upper case before lower", R"([{"s":"b"},{"s":"B"},{"s":"a"}])", "s", R"([{"s":"B"},{"s":"a"},{"s":"b"}])"},
      {"stable for equal keys", R"([{"k":1,"i":1},{"k":0,"i":2},{"k":1,"i":3},{"k":null,"i":4}])", "k",
       R"([{"i":4,"k":null},{"i":2,"k":0},{"i":1,"k":1},{"i":3,"k":1}])"},
      {"dotted spec is not followed", R"([{"a":{"b":2}},{"a":{"b":1}}])", "a.b", R"([{"a":{"b":2}},{"a":{"b":1}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Build(parse(c.rows), Shape{});
    SortRows(doc.rows, c.spec);
    EXPECT_EQ(shown(doc), "list " + std::string(c.want));
  }
}

TEST(Cell, TextOfEveryKind) {
  struct Case {
    json::Value v;
    std::string_view want;
  };
  // -0.0 takes the integer form and loses its sign. 2^63 is one above the largest int64 and falls
  // to the %g form, while -2^63 is the smallest int64 and prints in full. A bare text keeps its
  // "<", which is escaped inside an object.
  const Case cases[] = {
      {json::Value(), ""},
      {true, "true"},
      {false, "false"},
      {2.0, "2"},
      {-12.0, "-12"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1234567.0, "1234567"},
      {1234567.5, "1.2345675e+06"},
      {1e21, "1e+21"},
      {9.2233720368547758e18, "9.223372036854776e+18"},  // 2^63 does not fit
      {-9.2233720368547758e18, "-9223372036854775808"},
      {"x <&> y", "x <&> y"},
      {parse(R"({"b":1,"a":"x<"})"), R"({"a":"x\u003c","b":1})"},
      {parse(R"([1,"two",null])"), R"([1,"two",null])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(Cell(c.v), c.want);
  }
  EXPECT_EQ(Cell(nullptr), "");
}

TEST(Registry, NamesAndLookup) {
  EXPECT_EQ(Names(), (std::vector<std::string>{"csv", "json", "ndjson", "plain", "table", "template", "tsv", "yaml"}));
  for (const std::string& name : Names()) {
    const Renderer* r = Get(name);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->Name(), name);
    // A new format that does not stream has to be added here, or this check fails.
    const bool streams = name != "table" && name != "json" && name != "yaml";
    EXPECT_EQ(r->Streams(), streams) << name;
  }
  // Lookup ignores letter case and surrounding blanks, while Name still gives the registered
  // spelling.
  ASSERT_NE(Get(" JSON "), nullptr);
  EXPECT_EQ(Get(" JSON ")->Name(), "json");
  ASSERT_NE(Get("Table"), nullptr);
  EXPECT_EQ(Get("Table")->Name(), "table");
  EXPECT_EQ(Get("xml"), nullptr);
  EXPECT_EQ(Get(""), nullptr);
}

}  // namespace
}  // namespace drova::render
