#pragma once

// Helpers for the render tests: parse JSON, build a document and render it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "render/document.h"
#include "render/renderer.h"

namespace drova::json {
// Tests show JSON values as their JSON text.
inline void PrintTo(const Value& v, std::ostream* os) { *os << Write(v); }
}  // namespace drova::json

namespace drova::render::testing {

inline json::Value parse(std::string_view text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << "bad JSON in test: " << text;
  return v.ok() ? *v : json::Value();
}

struct Rendered {
  std::string out;
  std::string err;  // empty when rendering succeeded
};

inline Rendered renderDoc(std::string_view format, Document doc, const Options& opts) {
  const Renderer* r = Get(format);
  EXPECT_NE(r, nullptr) << format;
  if (r == nullptr) return {};
  std::ostringstream os;
  Result<void> res = r->Render(os, doc, opts);
  return {os.str(), res.ok() ? "" : res.error().text()};
}

// render builds the document from JSON text (preferred columns optional).
inline Rendered render(std::string_view format, std::string_view data, const Options& opts = {},
                       std::vector<std::string> columns = {}) {
  return renderDoc(format, Build(parse(data), Shape{"", std::move(columns)}), opts);
}

}  // namespace drova::render::testing
