// The serial formats over one table of documents, with the exact bytes each
// format writes, and their write-failure handling.

#include <gtest/gtest.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "testing/render.h"

namespace drova::render {
namespace {

using testing::render;

// A lambda without captures converts to this function pointer, so a case in the static table can
// set its options inline; one with a capture would not compile.
Options with(void (*set)(Options&)) {
  Options o;
  set(o);
  return o;
}

// One document with the exact output wanted from six formats; table and template are not covered
// by these cases.
struct Case {
  std::string name, data;
  Options opts;
  std::string json, ndjson, yaml, csv, tsv, plain;
};

// Must stay above kCases, which copies it during static initialisation: objects in one file are
// initialised in order of definition. The first row has no note and the second no ok, so formats
// with columns must fill the gaps with empty cells.
const std::string kMixed =
    R"([{"id":1,"name":"a,b","n":1234567,"ok":true},)"
    R"({"id":2,"name":" lead","note":"say \"hi\"\nbye\tx","n":0.5}])";

// In the mixed case the columns are the union of the rows' members with id first: id, n, name,
// note, ok. The first row has no note, hence the two commas before its true. Numbers differ by
// format: 1234567 stays whole in csv but is 1.234567e+06 in yaml. For {} csv writes an empty
// header and an empty row, so two line breaks, while plain writes the value itself.
const Case kCases[] = {
    {"mixed rows", kMixed, {},
     "[\n  {\n    \"id\": 1,\n    \"n\": 1234567,\n    \"name\": \"a,b\",\n    \"ok\": true\n  },\n"
     "  {\n    \"id\": 2,\n    \"n\": 0.5,\n    \"name\": \" lead\",\n    \"note\": \"say \\\"hi\\\"\\nbye\\tx\"\n  }\n]\n",
     "{\"id\":1,\"n\":1234567,\"name\":\"a,b\",\"ok\":true}\n"
     "{\"id\":2,\"n\":0.5,\"name\":\" lead\",\"note\":\"say \\\"hi\\\"\\nbye\\tx\"}\n",
     // "n" and "y" are booleans to older YAML readers, so they are quoted.
     "- id: 1\n  'n': 1.234567e+06\n  name: a,b\n  ok: true\n"
     "- id: 2\n  'n': 0.5\n  name: ' lead'\n  note: \"say \\\"hi\\\"\\nbye\\tx\"\n",
     "id,n,name,note,ok\n1,1234567,\"a,b\",,true\n2,0.5,\" lead\",\"say \"\"hi\"\"\nbye\tx\",\n",
     "id\tn\tname\tnote\tok\n1\t1234567\ta,b\t\ttrue\n2\t0.5\t\" lead\"\t\"say \"\"hi\"\"\nbye\tx\"\t\n",
     "1\t1234567\ta,b\t\ttrue\n2\t0.5\t lead\tsay \"hi\"\nbye\tx\t\n"},
    {"empty list", R"({"items":[]})", {}, "[]\n", "", "[]\n", "\n", "\n", ""},
    {"empty list with fields", "[]", with([](Options& o) { o.fields = {"id", "name"}; }), "[]\n", "", "[]\n",
     "id,name\n", "id\tname\n", ""},
    {"fields project rows; a row without them is empty", R"([{"a":1,"b":2},{"b":3}])",
     with([](Options& o) { o.fields = {"a"}; }), "[\n  {\n    \"a\": 1\n  },\n  {}\n]\n", "{\"a\":1}\n{}\n",
     "- a: 1\n- {}\n", "a\n1\n\n", "a\n1\n\n", "1\n\n"},
    {"dotted fields keep nothing in json but show in columns", R"([{"e":{"m":"x"}}])",
     with([](Options& o) { o.fields = {"e.m"}; }), "[\n  {}\n]\n", "{}\n", "- {}\n", "e.m\nx\n", "e.m\nx\n",
     "x\n"},
    {"sorted descending", R"([{"n":1},{"n":3},{"n":2}])", with([](Options& o) { o.sort = "-n"; }),
     "[\n  {\n    \"n\": 3\n  },\n  {\n    \"n\": 2\n  },\n  {\n    \"n\": 1\n  }\n]\n",
     "{\"n\":3}\n{\"n\":2}\n{\"n\":1}\n", "- 'n': 3\n- 'n': 2\n- 'n': 1\n", "n\n3\n2\n1\n", "n\n3\n2\n1\n",
     "3\n2\n1\n"},
    {"no headers", R"([{"a":"x","b":"y"}])", with([](Options& o) { o.no_headers = true; }),
     "[\n  {\n    \"a\": \"x\",\n    \"b\": \"y\"\n  }\n]\n", "{\"a\":\"x\",\"b\":\"y\"}\n", "- a: x\n  b: 'y'\n",
     "x,y\n", "x\ty\n", "x\ty\n"},
    {"object document", R"({"b":[1,{"c":null}],"a":"x<y"})", {},
     "{\n  \"a\": \"x\\u003cy\",\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ]\n}\n",
     "{\"a\":\"x\\u003cy\",\"b\":[1,{\"c\":null}]}\n", "a: x<y\nb:\n  - 1\n  - c: null\n",
     "a,b\nx<y,\"[1,{\"\"c\"\":null}]\"\n", "a\tb\nx<y\t\"[1,{\"\"c\"\":null}]\"\n",
     "{\"a\":\"x\\u003cy\",\"b\":[1,{\"c\":null}]}\n"},
    {"object document with fields", R"({"b":2,"a":"x"})", with([](Options& o) { o.fields = {"a", "zz"}; }),
     "{\n  \"a\": \"x\"\n}\n", "{\"a\":\"x\"}\n", "a: x\n", "a,zz\nx,\n", "a\tzz\nx\t\n", "{\"a\":\"x\",\"b\":2}\n"},
    {"a number", "1234567", {}, "1234567\n", "1234567\n", "1.234567e+06\n", "1234567\n", "1234567\n",
     "1234567\n"},
    {"null", "null", {}, "null\n", "null\n", "null\n", "\n", "\n", "\n"},
    {"a text with a leading blank", R"(" x")", {}, "\" x\"\n", "\" x\"\n", "' x'\n", "\" x\"\n", "\" x\"\n",
     " x\n"},
    {"empty object", "{}", {}, "{}\n", "{}\n", "{}\n", "\n\n", "\n\n", "{}\n"},
};

TEST(Serial, DocumentsByFormat) {
  for (const Case& c : kCases) {
    const std::pair<std::string_view, const std::string*> formats[] = {
        {"json", &c.json}, {"ndjson", &c.ndjson}, {"yaml", &c.yaml},
        {"csv", &c.csv},   {"tsv", &c.tsv},       {"plain", &c.plain},
    };
    for (const auto& [format, want] : formats) {
      SCOPED_TRACE(c.name + " / " + std::string(format));
      const testing::Rendered r = render(format, c.data, c.opts);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, *want);
    }
  }
}

TEST(Serial, WideMaxWidthAndTemplateChangeNothingOutsideTheirFormats) {
  Options opts;
  opts.wide = true;
  // Narrower than several of the cells, so any cutting by these formats would show in the output.
  opts.max_width = 3;
  opts.tmpl = "{{.x}}";
  opts.colour = true;
  for (const Case& c : kCases) {
    // Cases with options of their own would no longer match under the ones set above, so a single
    // case with default options is used.
    if (c.name != "mixed rows") continue;
    EXPECT_EQ(render("json", c.data, opts).out, c.json);
    EXPECT_EQ(render("csv", c.data, opts).out, c.csv);
    EXPECT_EQ(render("yaml", c.data, opts).out, c.yaml);
  }
}

TEST(Separated, QuotesLikeAStandardCSVWriter) {
  struct Field {
    std::string_view value, csv, tsv;
  };
  // A tab inside the text is quoted in tsv alone, where it is the separator, but a leading tab is
  // quoted in both because it counts as leading space. Trailing blanks need no quotes.
  const Field fields[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a,b", "\"a,b\"", "a,b"},
      {"a\tb", "a\tb", "\"a\tb\""},
      {"say \"x\"", "\"say \"\"x\"\"\"", "\"say \"\"x\"\"\""},
      {"cr\rhere", "\"cr\rhere\"", "\"cr\rhere\""},
      {" lead", "\" lead\"", "\" lead\""},
      {"\tlead", "\"\tlead\"", "\"\tlead\""},
      {"\u00a0nbsp", "\"\u00a0nbsp\"", "\"\u00a0nbsp\""},
      {"trail ", "trail ", "trail "},
      {"\\.", "\"\\.\"", "\"\\.\""},
      {"\\.x", "\\.x", "\\.x"},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(std::string(f.value));
    // The row is built by hand, so the value needs no JSON escaping. With no preferred columns "k"
    // is discovered, and without headers the output is just the field and a line break.
    json::Object row;
    row["k"] = json::Value(std::string(f.value));
    Document doc;
    doc.is_list = true;
    doc.rows.push_back(row);
    Options opts;
    opts.no_headers = true;
    EXPECT_EQ(testing::renderDoc("csv", doc, opts).out, std::string(f.csv) + "\n");
    EXPECT_EQ(testing::renderDoc("tsv", doc, opts).out, std::string(f.tsv) + "\n");
  }
  // Header fields are quoted by the same rule, and keep their letter case.
  EXPECT_EQ(render("csv", R"([{"a,B":1}])").out, "\"a,B\"\n1\n");
}

// Two cells come out as three tab-separated pieces, since plain does not mark a tab that belongs
// to a value.
TEST(Plain, TabsInCellsAreKept) {
  EXPECT_EQ(render("plain", R"([{"a":"x\ty","b":"z"}])").out, "x\ty\tz\n");
}

// limitedBuf accepts `room` bytes, then fails every write.
class limitedBuf : public std::streambuf {
 public:
  explicit limitedBuf(size_t room) : room_(room) {}
  std::string got;

 protected:
  // A count below n makes the stream go bad. The bytes that still fit are kept, so `got` shows
  // precisely what was accepted before the failure.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto take = std::min(static_cast<size_t>(n), room_);
    got.append(s, take);
    room_ -= take;
    return static_cast<std::streamsize>(take);
  }
  // No put area is set up, so characters written singly arrive here one at a time and use up the
  // same room.
  int_type overflow(int_type c) override {
    if (room_ == 0 || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    got.push_back(traits_type::to_char_type(c));
    --room_;
    return c;
  }

 private:
  size_t room_;
};

TEST(Serial, FirstWriteFailureIsTheResult) {
  // A document larger than the output buffer, so some writes happen mid-way.
  std::string big = "[";
  // Even plain, which writes just the id, a tab, the value and a line break per row, comes to
  // 228890 bytes over the 20000 rows. That is well above the largest room of 70000, so its write
  // has to fail.
  for (int i = 0; i < 20000; ++i) big += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"v":"value"})";
  big += "]";
  Options opts;
  opts.tmpl = "{{.id}} {{.v}}";
  for (const std::string& format : Names()) {
    for (const size_t room : {size_t{0}, size_t{10}, size_t{70000}}) {
      SCOPED_TRACE(format + " room " + std::to_string(room));
      limitedBuf buf(room);
      std::ostream os(&buf);
      // Built anew for each run, because Render takes the document by mutable reference and may
      // change it.
      Document doc = Build(testing::parse(big), Shape{});
      Result<void> r = Get(format)->Render(os, doc, opts);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text().rfind("write output: ", 0), 0u) << r.error().text();
      EXPECT_EQ(buf.got.size(), room);  // everything up to the failure was handed over
    }
  }
  // A small document fails only when the buffer is flushed at the end.
  limitedBuf buf(3);
  std::ostream os(&buf);
  Document doc = Build(testing::parse(R"([{"a":"x,y"}])"), Shape{});
  Result<void> r = Get("csv")->Render(os, doc, Options{});
  ASSERT_FALSE(r.ok());
  // The full output is 8 bytes: a, a line break, "x,y" in quotes and a line break. The first 3 end
  // just after the opening quote.
  EXPECT_EQ(buf.got, "a\n\"");
}

}  // namespace
}  // namespace drova::render
