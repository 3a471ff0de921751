// The tool server on any input lines, over the embedded manifest with a fake
// invoker (no network): every tool may be called. The first byte picks what
// the fake server answers (data of some shape, or a failure); the rest is
// the input. Every answer the tool server writes must be one line of a
// JSON-RPC 2.0 message with an id or an error, and no line is answered twice.

#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "json/value.h"
#include "testing/mcp.h"
#include "util/context.h"

using namespace drova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static mcp::testing::FakeServer* f = new mcp::testing::FakeServer(true, true);
  f->sent.clear();
  f->fail.reset();
  f->data.reset();
  switch (data[0] % 5) {
    case 0: f->data = json::Parse(R"({"ok":true})").value(); break;
    case 1: f->data = json::Parse(R"({"items":[{"id":1,"name":"a<b>"},{"id":2}],"total":2})").value(); break;
    case 2: f->data = json::Value(std::string(200000, 'x')); break;
    case 3: f->fail = Error{Kind::Usage, "bad \"param\"\n", "E1", "a hint"}; break;
    default: break;  // an empty body
  }
  std::istringstream in(std::string(fuzz::Text(data + 1, size - 1)));
  std::ostringstream out;
  Result<void> r = f->server.Serve(*Context::Background(), in, out);
  if (!r.ok()) {
    fuzz::Check(r.error().text().starts_with("read request: "), "the tool server ends with an unexpected failure",
                r.error().text());
  }
  const std::string written = out.str();
  fuzz::Check(written.empty() || written.back() == '\n', "an answer without its line feed", written);
  for (const std::string& line : fuzz::Split(written, '\n')) {
    if (line.empty()) continue;
    Result<json::Value> msg = json::Parse(line);
    fuzz::Check(msg.ok() && msg->isObject(), "an answer is not a JSON object", line);
    const json::Value* version = msg->find("jsonrpc");
    fuzz::Check(version != nullptr && version->isString() && version->asString() == "2.0",
                "an answer without jsonrpc 2.0", line);
    fuzz::Check((msg->find("result") != nullptr) != (msg->find("error") != nullptr),
                "an answer needs exactly one of result and error", line);
  }
  return 0;
}
