/*
 * Feeds whole input texts to the tool server's Serve loop and compares the bytes it writes, which
 * pins framing, error codes, echoed ids and member order together. The tests of complete exchanges
 * go through serve(), which joins string streams to a FakeServer and hands back the outcome with
 * the output. A table holds the single-line exchanges, while separate tests cover several lines in
 * a row, the length limit and a stream that cannot be written. FakeServer records the calls tools
 * make in `sent`, which shows whether a request ran even when nothing was answered.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "json/value.h"
#include "mcp/line_reader.h"
#include "testing/mcp.h"
#include "mcp/server.h"

namespace drova::mcp {
namespace {

using testing::FakeServer;

// Outcome and output are kept side by side because a run that ends in a failure may still have
// answered earlier lines.
struct Served {
  Result<void> result;
  std::string out;
};

Served serve(const Server& s, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  Result<void> r = s.Serve(*Context::Background(), in, out);
  return {std::move(r), out.str()};
}

// Inside this unnamed namespace the name hides the integer code of the same name in server.h. The
// line has no id member, since a line that failed to parse yields no id to echo.
constexpr std::string_view kParseError =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error"}})"
    "\n";
// The id is fixed at 1, so a case can expect this text only if its request carries "id":1.
constexpr std::string_view kInvalidParams =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params"}})"
    "\n";

struct Case {
  const char* name;
  std::string_view in;
  std::string_view want;
};

// Most inputs have no line feed, as the end of the input also ends a line. An empty `want` means
// silence: a blank line, or a message without an id, whose result or error Serve drops. A null id
// is still an id and is answered. Absent params fail with -32602, but null params parse to an
// empty tool name, so the call runs and gives a tool result with "isError". Ids are copied from
// the raw text, which is why 1.0 does not come back as 1.
const Case kCases[] = {
    {"empty line", "\n", ""},
    {"blanks and tabs", " \t \r\n", ""},
    {"unfinished object", "{\n", kParseError},
    {"batch array", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kParseError},
    {"number", "42", kParseError},
    {"string", R"("ping")", kParseError},
    {"trailing text", R"({"id":1,"method":"ping"} x)", kParseError},
    {"numeric method", R"({"id":1,"method":5})", kParseError},
    {"object jsonrpc", R"({"jsonrpc":{},"id":1,"method":"ping"})", kParseError},
    {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":7,"result":{}})"
     "\n"},
    {"string id with escapes", R"({"jsonrpc":"2.0","id":"a<b> & \"c\"","method":"ping"})",
     R"({"jsonrpc":"2.0","id":"a\u003cb\u003e \u0026 \"c\"","result":{}})"
     "\n"},
    {"id as written", R"({"id":1.0,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":1.0,"result":{}})"
     "\n"},
    {"id without its white space", R"({"id": [ 1 , "a b" ],"method":"ping"})",
     R"({"jsonrpc":"2.0","id":[1,"a b"],"result":{}})"
     "\n"},
    {"broken UTF-8 in an id", "{\"id\":\"a\xff\",\"method\":\"ping\"}",
     R"({"jsonrpc":"2.0","id":"a\ufffd","result":{}})"
     "\n"},
    {"null id is answered", R"({"id":null,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":null,"result":{}})"
     "\n"},
    {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
    {"initialized with id", R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})",
     R"({"jsonrpc":"2.0","id":2,"result":{}})"
     "\n"},
    {"unknown method", R"({"jsonrpc":"2.0","id":3,"method":"tools/nope"})",
     R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: tools/nope"}})"
     "\n"},
    {"method name is case-sensitive", R"({"id":3,"method":"PING"})",
     R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: PING"}})"
     "\n"},
    {"unknown notification", R"({"jsonrpc":"2.0","method":"tools/nope"})", ""},
    {"notification with garbage params", R"({"method":"tools/call","params":5})", ""},
    {"initialize ignores the asked version",
     R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
     R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{"tools":{}},)"
     R"("protocolVersion":"2025-06-18","serverInfo":{"name":"drova","version":"9.8.7"}}})"
     "\n"},
    {"no jsonrpc member", R"({"id":4,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":4,"result":{}})"
     "\n"},
    {"other jsonrpc", R"({"jsonrpc":"1.0","id":4,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":4,"result":{}})"
     "\n"},
    {"member names in any letter case", R"({"JSONRPC":"2.0","Id":5,"METHOD":"ping"})",
     R"({"jsonrpc":"2.0","id":5,"result":{}})"
     "\n"},
    {"bare null", "null", ""},
    {"call without params", R"({"id":1,"method":"tools/call"})", kInvalidParams},
    {"call with numeric name", R"({"id":1,"method":"tools/call","params":{"name":5}})",
     kInvalidParams},
    {"call with array arguments",
     R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":[1]}})", kInvalidParams},
    {"call with text arguments",
     R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":"{}"}})", kInvalidParams},
    {"call with array params", R"({"id":1,"method":"tools/call","params":[]})", kInvalidParams},
    {"call with null params", R"({"id":1,"method":"tools/call","params":null})",
     R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"no such tool: ","type":"text"}],"isError":true}})"
     "\n"},
    {"call with null arguments and no name",
     R"({"id":1,"method":"tools/call","params":{"arguments":null}})",
     R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"no such tool: ","type":"text"}],"isError":true}})"
     "\n"},
    {"call in any letter case",
     R"({"id":1,"method":"tools/call","Params":{"Name":"notify_channel_list","ARGUMENTS":{}}})",
     R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"ok\":true}","type":"text"}]}})"
     "\n"},
    {"gated call", R"({"id":"w","method":"tools/call","params":{"name":"monitor_assets_create","arguments":{}}})",
     R"({"jsonrpc":"2.0","id":"w","result":{"content":[{"text":"monitor.assets.create is a write )"
     R"(capability and is not enabled for this server instance; the person running it can enable it )"
     R"(with `drova mcp serve --allow-write`","type":"text"}],"isError":true}})"
     "\n"},
};

// Each case gets its own FakeServer, so calls recorded by one cannot affect the next.
TEST(Serve, AnswersEachLineExactly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer f;
    Served s = serve(f.server, std::string(c.in));
    // The streamed message is evaluated only when the check fails, so error() is not asked of a
    // good result.
    EXPECT_TRUE(s.result.ok()) << s.result.error().text();
    EXPECT_EQ(s.out, c.want);
  }
}

// Six lines go in and four answers come out: the blank line is skipped and the call without an id
// stays silent, while "{" and "[]" each cost one parse error and do not stop the loop.
TEST(Serve, GoesOnAfterBadLinesAndKeepsTheOrder) {
  FakeServer f;
  Served s = serve(f.server,
                   "{\r\n"
                   "\n"
                   R"({"id":1,"method":"ping"})"
                   "\r\n"
                   R"({"method":"tools/call","params":{"name":"notify_channel_list"}})"
                   "\n"
                   "[]\n"
                   R"({"id":"two","method":"ping"})");  // the last line has no line feed
  ASSERT_TRUE(s.result.ok());
  EXPECT_EQ(s.out, std::string(kParseError) +
                       R"({"jsonrpc":"2.0","id":1,"result":{}})"
                       "\n" +
                       std::string(kParseError) +
                       R"({"jsonrpc":"2.0","id":"two","result":{}})"
                       "\n");
  // The notification's call was made, and its answer not written.
  ASSERT_EQ(f.sent.size(), 1u);
  // What is recorded is the action sent for the capability, which differs from the tool name in
  // the request.
  EXPECT_EQ(f.sent[0].action, "notify.channel.getChannels");
}

// The "cursor" is there to show that params are ignored: dispatch does not read them for
// tools/list, so the list comes whole.
TEST(Serve, ToolsListOffersTheReadTools) {
  FakeServer f;
  Served s = serve(f.server, R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})");
  ASSERT_TRUE(s.result.ok());
  ASSERT_EQ(s.out.back(), '\n');
  // The first line feed must also be the last byte; one inside the JSON would split the answer in
  // two for a line-based peer.
  EXPECT_EQ(s.out.find('\n'), s.out.size() - 1) << "one line";
  auto v = json::Parse(s.out);
  ASSERT_TRUE(v.ok());
  const json::Value* tools = v->find("result")->find("tools");
  ASSERT_TRUE(tools && tools->isArray());
  // The count follows from the manifest behind FakeServer and the gating in tools(), so a change
  // to either has to be matched here.
  EXPECT_EQ(tools->asArray().size(), 40u);

  FakeServer none;
  manifest::Manifest empty;
  // The server keeps a plain pointer, so `empty` must outlive the call below. With nothing to
  // offer, "tools" is still present as an empty array.
  none.server.manifest = &empty;
  EXPECT_EQ(serve(none.server, R"({"id":1,"method":"tools/list"})").out,
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})"
            "\n");
}

TEST(Serve, LineOfEightMiBIsReadAndOneByteMoreEndsTheServer) {
  FakeServer f;
  std::string ping = R"({"id":1,"method":"ping"})";
  // Padding with blanks reaches the limit without changing the message, because Serve trims only
  // after the reader has measured the line. The ping is 24 bytes, so 8388584 blanks bring it to
  // exactly 8388608; the line feed is not counted.
  std::string line = ping + std::string(kMaxLineLength - ping.size(), ' ');
  Served ok = serve(f.server, line + "\n" + ping + "\n");
  ASSERT_TRUE(ok.result.ok()) << ok.result.error().text();
  EXPECT_EQ(ok.out, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":1,"result":{}})"
                    "\n");

  // One more blank makes 8388609 bytes. The ping in front proves that earlier answers are kept,
  // the one behind that reading stops.
  Served too_long = serve(f.server, ping + "\n" + line + " \n" + ping + "\n");
  ASSERT_FALSE(too_long.result.ok());
  EXPECT_EQ(too_long.result.error().text(), "read request: line longer than 8388608 bytes");
  EXPECT_TRUE(too_long.result.error().plain);
  EXPECT_EQ(too_long.out, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                          "\n")
      << "the line before is answered, nothing after";
}

// A stream that fails every write.
class BrokenBuf : public std::streambuf {
 protected:
  // Returning eof, or fewer characters than asked for in xsputn, is how a buffer reports failure;
  // the ostream then sets its badbit, which put() sees.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// The bad line's answer fails first and Serve clears the stream state and goes on. The ping's
// answer fails next and ends the loop, so the tool call with id 2 is not reached and `sent` stays
// empty.
TEST(Serve, FailedWriteEndsTheServerButAParseErrorWriteIsIgnored) {
  FakeServer f;
  BrokenBuf buf;
  std::ostream out(&buf);
  std::istringstream in("{\n" R"({"id":1,"method":"ping"})" "\n"
                        R"({"id":2,"method":"tools/call","params":{"name":"notify_channel_list"}})" "\n");
  Result<void> r = f.server.Serve(*Context::Background(), in, out);
  ASSERT_FALSE(r.ok());
  // Only the start is compared, because the rest is either the system's text for errno or a fixed
  // fallback.
  EXPECT_TRUE(r.error().text().starts_with("write response: ")) << r.error().text();
  EXPECT_TRUE(f.sent.empty()) << "nothing after the failed write is processed";
}

TEST(WriteResponse, MembersInTheirOrderAndAbsentOnesLeftOut) {
  std::string out;
  writeResponse(out, response{"2.0", "", std::nullopt, rpcError{-32700, "parse error"}});
  EXPECT_EQ(out, R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error"}})");
  // writeResponse appends, so the first text has to be removed before the second is checked.
  out.clear();
  // The id is raw JSON, quotes included, and holds the real U+2028 character, which must come out
  // as an escape. The keys are given as b, a and must be written as a, b.
  writeResponse(out, response{"2.0", "\"x\u2028y\"", json::Object{{"b", 1}, {"a", "\u2029"}}, std::nullopt});
  EXPECT_EQ(out, R"({"jsonrpc":"2.0","id":"x\u2028y","result":{"a":"\u2029","b":1}})");
}

}  // namespace
}  // namespace drova::mcp
