// The template engine on any template text, executed on a small fixed
// document with the functions the template format adds (TemplateFunctions). Output goes to a
// stream that fails after 1 MiB, so no template can write without bound:
// execution must then stop with the write failure.

#include <string>

#include "capped_stream.h"
#include "fuzz_check.h"
#include "json/value.h"
#include "render/formats/formats.h"
#include "render/sink.h"
#include "render/template/template.h"

using namespace drova;
using namespace drova::render;

namespace {

constexpr size_t kOutputCap = size_t{1} << 20;

const json::Value& document() {
  static const json::Value doc = json::Parse(R"({
    "a": 1, "f": 2.5, "big": 1e300, "neg": -7, "b": "x<y & \"z\"", "t": true, "e": null,
    "c": [1, 2.5, "s", null, true, {"d": []}, [3, [4]]],
    "m": {"k": "v", "n": {"z": 0, "list": ["p", "q"]}, "": "empty key"},
    "u": "h\u00e9llo \u2028 w\u00f6rld"
  })").value();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<tmpl::Template> t = tmpl::Template::Parse("out", std::string(fuzz::Text(data, size)), TemplateFunctions());
  if (!t.ok()) {
    fuzz::Check(t.error().msg.starts_with("template: "), "a parse error without its prefix", t.error().msg);
    return 0;
  }
  for (const tmpl::Val& v : {tmpl::Val::FromJSON(document(), false), tmpl::Val::FromObject(document().asObject())}) {
    fuzz::CappedStream out(kOutputCap);
    Sink sink(out);
    Result<void> r = t->Execute(sink, v);
    Result<void> flushed = sink.Flush();
    fuzz::Check(out.text().size() <= kOutputCap, "output beyond the cap");
    if (!r.ok()) {
      fuzz::Check(r.error().msg.starts_with("template: ") || r.error().msg.starts_with("write output: "),
                  "an execution error without its prefix", r.error().msg);
    }
  }
  return 0;
}
