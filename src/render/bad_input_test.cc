// Hostile data through every format: control characters, invalid UTF-8,
// megabyte values, thousands of columns and values nested far deeper than any
// parser would allow. Nothing may crash; output stays well formed.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "testing/render.h"

namespace drova::render {
namespace {

// deepArray builds [[[...0...]]] iteratively.
json::Value deepArray(int depth) {
  json::Value v(0);
  for (int i = 0; i < depth; ++i) {
    json::Array a;
    a.push_back(std::move(v));
    v = json::Value(std::move(a));
  }
  return v;
}

// dismantle frees a deeply nested value level by level, so destroying it
// does not recurse once per level.
void dismantle(json::Value& v) {
  while (v.isArray() && !v.asArray().empty()) {
    json::Value inner = std::move(v.asArray().front());
    v = std::move(inner);
  }
  while (v.isObject() && !v.asObject().empty()) {
    json::Value inner = std::move(v.asObject().begin()->second);
    v = std::move(inner);
  }
}

// onSmallStack runs `fn` on a thread with a 256 KiB stack (more under
// AddressSanitizer), where code that recursed once per level of a deep value
// would overflow.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t kSmallStack = 1 << 20;
#else
constexpr size_t kSmallStack = 256 << 10;
#endif

void onSmallStack(void (*fn)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSmallStack);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    reinterpret_cast<void (*)()>(p)();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, reinterpret_cast<void*>(fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

void renderDeepValues() {
  Options opts;
  opts.tmpl = "{{len (json .v)}}";
  opts.sort = "v";
  for (const std::string& format : Names()) {
    SCOPED_TRACE(format);
    // Indented JSON of a deep value grows with the square of its depth.
    const int depth = format == "json" ? 3000 : 20000;
    Document doc;
    doc.is_list = true;
    doc.rows.emplace_back();
    doc.rows[0]["v"] = deepArray(depth);
    doc.rows[0]["w"] = 1;
    std::ostringstream os;
    Result<void> r = Get(format)->Render(os, doc, opts);
    dismantle(doc.rows[0]["v"]);
    EXPECT_TRUE(r.ok());
    const std::string out = os.str();
    if (format == "json" || format == "ndjson") {
      EXPECT_EQ(std::count(out.begin(), out.end(), '['), depth + (format == "json" ? 1 : 0));
    }
    if (format == "yaml") {
      EXPECT_EQ(std::count(out.begin(), out.end(), '-'), depth + 1);
    }
    if (format == "template") {
      EXPECT_EQ(out, std::to_string(2 * depth + 1) + "\n");
    }
    if (format == "csv" || format == "plain") {
      EXPECT_GT(out.size(), size_t(2 * depth));
    }
    if (format == "table") {
      EXPECT_NE(out.find(std::string(39, '[') + "\u2026"), std::string::npos);
    }
  }
  // Printed whole in a template, such a value is as deep as it is.
  Document doc;
  doc.object = deepArray(20000);
  opts.tmpl = "{{.}}";
  std::ostringstream os;
  Result<void> r = Get("template")->Render(os, doc, opts);
  dismantle(doc.object);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(os.str(), std::string(20000, '[') + "0" + std::string(20000, ']'));
}

TEST(BadInput, DeeplyNestedValuesInEveryFormat) { onSmallStack(renderDeepValues); }

TEST(BadInput, ControlCharactersAndInvalidUTF8) {
  const std::string nasty = std::string("a\x1b[31m\x07\x00\xff\xc3(b\r\n\t", 15);
  Document doc;
  doc.is_list = true;
  doc.rows.emplace_back();
  doc.rows[0]["k"] = nasty;
  Options opts;
  opts.tmpl = "{{.k | printf \"%q\"}}";
  EXPECT_EQ(testing::renderDoc("table", doc, opts).out, "K\na[31m\xff\xc3(b\n");
  EXPECT_EQ(testing::renderDoc("ndjson", doc, opts).out, "{\"k\":\"a\\u001b[31m\\u0007\\u0000\\ufffd\\ufffd(b\\r\\n\\t\"}\n");
  EXPECT_EQ(testing::renderDoc("yaml", doc, opts).out, "- k: \"a\\e[31m\\a\\0\uFFFD\uFFFD(b\\r\\n\\t\"\n");
  EXPECT_EQ(testing::renderDoc("csv", doc, opts).out, "k\n\"" + nasty + "\"\n");
  EXPECT_EQ(testing::renderDoc("plain", doc, opts).out, nasty + "\n");
  EXPECT_EQ(testing::renderDoc("template", doc, opts).out, "\"a\\x1b[31m\\a\\x00\\xff\\xc3(b\\r\\n\\t\"\n");
}

TEST(BadInput, MegabyteValuesAndThousandsOfColumns) {
  const std::string big(1 << 20, 'v');
  Document doc;
  doc.is_list = true;
  doc.rows.emplace_back();
  for (int i = 0; i < 10000; ++i) doc.rows[0]["c" + std::to_string(10000 + i)] = i;
  doc.rows[0]["_big"] = big;
  Options opts;
  const testing::Rendered table = testing::renderDoc("table", doc, opts);
  EXPECT_EQ(table.err, "");
  // Eight columns: _big cut to 40 characters, then c10000 to c10006.
  std::string header = "_BIG" + std::string(38, ' ');
  std::string row = std::string(39, 'v') + "\u2026  ";
  for (int i = 0; i < 7; ++i) {
    header += "C1000" + std::to_string(i) + (i < 6 ? "  " : "\n");
    row += std::to_string(i) + (i < 6 ? std::string(7, ' ') : "\n");
  }
  EXPECT_EQ(table.out, header + row);
  opts.wide = true;
  const testing::Rendered wide = testing::renderDoc("table", doc, opts);
  EXPECT_EQ(wide.err, "");
  EXPECT_GT(wide.out.size(), 2 * big.size());
  for (const std::string& format : Names()) {
    SCOPED_TRACE(format);
    opts.tmpl = "{{len ._big}}";
    const testing::Rendered r = testing::renderDoc(format, doc, opts);
    EXPECT_EQ(r.err, "");
    if (format != "template") {
      EXPECT_NE(r.out.find(big), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace drova::render
