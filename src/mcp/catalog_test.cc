/*
 * Checks how the tool server turns manifest capabilities into tool descriptors, and how a call
 * becomes a request and a packed result. The call tests follow one pattern: build a FakeServer
 * with its write and costly flags, set `data` or `fail` for the answer, call a tool, then inspect
 * `sent` and the returned content. The `sent` list separates calls refused beforehand from
 * failures reported after sending. Several expectations quote the embedded manifest literally, so
 * a change to that manifest can require changes here.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "testing/mcp.h"
#include "mcp/server.h"

namespace drova::mcp {
namespace {

using testing::FakeServer;

// Order is preserved, so comparing two of these lists also checks the order of the tools. Each
// entry must have a name, because the result of find is dereferenced directly.
std::vector<std::string> names(const json::Array& tools) {
  std::vector<std::string> out;
  for (const json::Value& t : tools) out.push_back(t.find("name")->asString());
  return out;
}

// The tools that the offering rule should give, computed from the manifest's
// risks independently of the server.
std::vector<std::string> expected(bool write, bool costly) {
  std::vector<std::string> out;
  for (const auto& c : manifest::Embedded()->Capabilities) {
    // A risk outside these four words counts as not offered here, whereas the server asks for no
    // flag in that case and offers it. A new risk word in the embedded manifest therefore makes
    // the comparison fail until both rules cover it.
    bool offered = c.Risk == "read" || ((c.Risk == "write" || c.Risk == "destructive") && write) ||
                   (c.Risk == "costly" && costly);
    if (offered) out.push_back(toolName(c.ID));
  }
  return out;
}

// Item 0 is the answer or the error text; item 1 exists only when the answer was truncated and
// holds the notice.
std::string text(const json::Value& result, size_t item = 0) {
  return result.find("content")->asArray().at(item).find("text")->asString();
}

TEST(Tools, OfferedByRiskInManifestOrder) {
  struct Case {
    bool write, costly;
    size_t count;
  };
  // The counts add up by risk: 40 tools need no flag, --allow-write adds 7 and --allow-costly adds
  // 4, giving 47, 44 and 51. They must be updated when the embedded manifest gains or loses a
  // capability.
  for (Case c : {Case{false, false, 40}, Case{true, false, 47}, Case{false, true, 44},
                 Case{true, true, 51}}) {
    SCOPED_TRACE(::testing::Message() << "write=" << c.write << " costly=" << c.costly);
    FakeServer f(c.write, c.costly);
    json::Array tools = f.server.tools();
    EXPECT_EQ(tools.size(), c.count);
    EXPECT_EQ(names(tools), expected(c.write, c.costly));
  }
  FakeServer f;
  EXPECT_EQ(names(f.server.tools()).front(), "monitor_assets_list");
}

TEST(Tools, DescriptorHasNameDescriptionAndSchemaOnly) {
  FakeServer f;
  json::Array tools = f.server.tools();
  const json::Value& first = tools.front();
  ASSERT_TRUE(first.isObject());
  // The exact size catches an extra member that looking up the three known names would miss.
  EXPECT_EQ(first.asObject().size(), 3u);
  // Neither parameter is required, so the schema has no "required" member at all rather than an
  // empty list.
  EXPECT_EQ(json::Write(*first.find("inputSchema")),
            R"({"properties":{"limit":{"default":50,"description":"Maximum rows to return",)"
            R"("maximum":500,"minimum":1,"type":"integer"},"query":{"description":)"
            R"("Filter as a JSON object matched against asset fields","type":"object"}},)"
            R"("type":"object"})");
}

TEST(ToolDescription, SummaryDescriptionScopeLineAndJobNote) {
  const auto& man = *manifest::Embedded();
  const manifest::Capability* list = man.Find("monitor.assets.list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(toolDescription(*list),
            list->Summary + "\n\n" + list->Description +
                "\n\nScope: assets:read. Risk: read. Stability: stable. Tenancy: org.");

  const manifest::Capability* job = man.Find("intel.search.run");
  ASSERT_NE(job, nullptr);
  std::string d = toolDescription(*job);
  // Only the ending is compared, which leaves the capability's own prose free to change.
  EXPECT_TRUE(d.ends_with(
      ". Tenancy: org. Long-running: returns partial results that may still be filling in."))
      << d;

  // With no Description its paragraph is dropped together with its blank line, and with no
  // Execution there is no job note.
  manifest::Capability bare;
  bare.Summary = "S";
  bare.Scope = "x:read";
  bare.Risk = "read";
  bare.Stability = "beta";
  bare.Tenancy = "user";
  EXPECT_EQ(toolDescription(bare), "S\n\nScope: x:read. Risk: read. Stability: beta. Tenancy: user.");
}

TEST(InputSchema, ExactlyTheAllowedMembers) {
  manifest::Capability none;
  EXPECT_EQ(json::Write(InputSchema(none)), R"({"properties":{},"type":"object"})");

  manifest::Capability c;
  // The positional fields are name, type, required, description, default, enum values, minimum and
  // maximum.
  manifest::Param id{"id", "string", true, "", std::nullopt, {}, std::nullopt, std::nullopt};
  manifest::Param freq{"frequency", "string", false, "How often", json::Value("ONCE"),
                       {"ONCE", "DAILY"}, std::nullopt, std::nullopt};
  // Required and defaulted at once: the default does not remove the name from "required".
  manifest::Param ids{"assetIds", "array", true, "", json::Value(json::Array{"a"}), {}, std::nullopt,
                      std::nullopt};
  // "uuid" is not one of the six types the schema passes through, so it becomes "string". The
  // bounds are still written, although the type is no number.
  manifest::Param odd{"odd", "uuid", false, "", std::nullopt, {}, -1.5, 1e21};
  manifest::Param opts{"opts", "object", false, "", json::Value(json::Object{{"k", 1}}), {},
                       std::nullopt, std::nullopt};
  c.Params = {id, freq, ids, odd, opts};
  // Members of an object come out sorted by name, but "required" is an array and keeps parameter
  // order, hence id before assetIds.
  EXPECT_EQ(json::Write(InputSchema(c)),
            R"({"properties":{)"
            R"("assetIds":{"default":["a"],"type":"array"},)"
            R"("frequency":{"default":"ONCE","description":"How often","enum":["ONCE","DAILY"],"type":"string"},)"
            R"("id":{"type":"string"},)"
            R"("odd":{"maximum":1e+21,"minimum":-1.5,"type":"string"},)"
            R"("opts":{"default":{"k":1},"type":"object"}},)"
            R"("required":["id","assetIds"],"type":"object"})");
}

// A missing member counts as success, because successful results leave isError out instead of
// setting it to false.
bool isError(const json::Value& result) {
  const json::Value* e = result.find("isError");
  return e && e->isBool() && e->asBool();
}

TEST(Call, PassesArgumentsAsTheyCameAndPacksTheAnswer) {
  FakeServer f;
  f.data = json::Object{{"b", "<x&y>"}, {"a", json::Array{1.5, nullptr}}};
  json::Object args{{"limit", 5}, {"query", json::Object{{"status", "active"}}}};
  json::Value r = f.server.call(*Context::Background(), "monitor_assets_list", args);
  ASSERT_EQ(f.sent.size(), 1u);
  // The tool name selects the capability by its id, monitor.assets.list; what is sent is that
  // capability's action, which has a different last part.
  EXPECT_EQ(f.sent[0].action, "monitor.assets.getMany");
  EXPECT_EQ(f.sent[0].params, args);  // no default filled in, nothing coerced
  ASSERT_EQ(r.find("content")->asArray().size(), 1u);
  EXPECT_EQ(text(r), R"({"a":[1.5,null],"b":"\u003cx\u0026y\u003e"})");
  EXPECT_EQ(r.asObject().size(), 1u) << "no isError member on success";
}

TEST(Call, AbsentArgumentsAndEmptyAnswer) {
  FakeServer f;
  // An answer without data is packed as the text "null", so the content still has one item.
  f.data.reset();
  json::Value r = f.server.call(*Context::Background(), "discovery_provider_list", std::nullopt);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_TRUE(f.sent[0].params.empty());
  EXPECT_EQ(text(r), "null");
  EXPECT_FALSE(isError(r));
}

TEST(Call, JobIsCalledOnceAndNotPolled) {
  FakeServer f(false, true);
  // The answer says the job is unfinished, which would tempt a polling server to send a second
  // request.
  f.data = json::Object{{"id", "job-1"}, {"done", false}};
  json::Value r = f.server.call(*Context::Background(), "intel_search_run",
                                json::Object{{"query", "example.com"}});
  EXPECT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(text(r), R"({"done":false,"id":"job-1"})");
}

TEST(Call, FailuresAreErrorResults) {
  struct Case {
    const char* name;
    bool write, costly;
    std::string tool;
    json::Object args;
    std::string want;
  };
  // The shared middle of the refusal. Each case puts the id and risk in front and the missing flag
  // with the closing backquote behind.
  const std::string gated =
      " capability and is not enabled for this server instance; the person running it can "
      "enable it with `drova mcp serve ";
  // The first seven cases are refused by the server's own lookup and flag checks. The last three
  // pass those and fail inside the client's Call, still before anything is sent, with arguments
  // named as command-line flags (fooBar becomes --foo-bar).
  const Case cases[] = {
      {"unknown tool", false, false, "nope", {}, "no such tool: nope"},
      {"dotted id is no tool name", false, false, "monitor.assets.list", {},
       "no such tool: monitor.assets.list"},
      {"letter case matters", false, false, "Monitor_Assets_List", {},
       "no such tool: Monitor_Assets_List"},
      {"empty name", false, false, "", {}, "no such tool: "},
      {"write without flags", false, false, "monitor_assets_create", {},
       "monitor.assets.create is a write" + gated + "--allow-write`"},
      {"destructive needs --allow-write", false, true, "discovery_flow_delete", {},
       "discovery.flow.delete is a destructive" + gated + "--allow-write`"},
      {"costly with only --allow-write", true, false, "discovery_run_start", {},
       "discovery.run.start is a costly" + gated + "--allow-costly`"},
      {"bound above maximum", false, false, "monitor_assets_list", {{"limit", 501}},
       "--limit must be <= 500"},
      {"missing required", false, false, "monitor_assets_get", {}, "--id is required"},
      {"undeclared argument", false, false, "monitor_assets_get", {{"id", "a"}, {"fooBar", 1}},
       "drova monitor assets get does not accept --foo-bar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer f(c.write, c.costly);
    json::Value r = f.server.call(*Context::Background(), c.tool, c.args);
    EXPECT_TRUE(f.sent.empty()) << "nothing may be sent";
    EXPECT_EQ(json::Write(r), json::Write(json::Object{
                                  {"content", json::Array{json::Object{{"type", "text"}, {"text", c.want}}}},
                                  {"isError", true}}));
  }
}

TEST(Call, ServerFailureTextWithCodeWithoutHint) {
  FakeServer f;
  // The code is appended in brackets, but the hint, "sign in again", must not reach the result.
  f.fail = Error{Kind::Permission, "permission denied", "FORBIDDEN", "sign in again"};
  json::Value r = f.server.call(*Context::Background(), "notify_channel_list", std::nullopt);
  EXPECT_EQ(f.sent.size(), 1u);
  EXPECT_TRUE(isError(r));
  EXPECT_EQ(text(r), "permission denied (FORBIDDEN)");
}

// A string answer encodes as its length plus the two quotes.
json::Value answerOfSize(size_t bytes, std::string_view fill = "a") {
  std::string s;
  while (s.size() + fill.size() <= bytes - 2) s += fill;
  s.append(bytes - 2 - s.size(), 'a');
  return json::Value(s);
}

TEST(Call, CutAtTheLimitWithANotice) {
  const std::string notice =
      "[truncated at 102400 bytes — narrow the query or use a limit to see the rest]";
  FakeServer f;
  // Exactly at the limit the answer stays whole; the next case adds one byte and is cut.
  f.data = answerOfSize(kMaxResultBytes);
  json::Value whole = f.server.call(*Context::Background(), "notify_channel_list", std::nullopt);
  EXPECT_EQ(whole.find("content")->asArray().size(), 1u);
  EXPECT_EQ(text(whole).size(), kMaxResultBytes);

  f.data = answerOfSize(kMaxResultBytes + 1);
  json::Value cut = f.server.call(*Context::Background(), "notify_channel_list", std::nullopt);
  ASSERT_EQ(cut.find("content")->asArray().size(), 2u);
  // The cut applies to the encoded text, so the closing quote is lost and the first item is no
  // longer complete JSON.
  EXPECT_EQ(text(cut), json::Write(*f.data).substr(0, kMaxResultBytes));
  EXPECT_EQ(text(cut, 1), notice);
  EXPECT_EQ(cut.find("isError"), nullptr);
}

TEST(Call, CutInsideACharacterIsWrittenAsReplacementEscapes) {
  FakeServer f;
  // '"' then "é" (2 bytes) repeated: byte 102,400 is the first half of an "é".
  f.data = answerOfSize(kMaxResultBytes + 10, "é");
  json::Value cut = f.server.call(*Context::Background(), "notify_channel_list", std::nullopt);
  std::string line;
  // The result still holds the raw half character; the replacement appears only when the response
  // is encoded.
  writeResponse(line, response{"2.0", "1", cut, std::nullopt});
  std::string tail = "é\\ufffd\",\"type\":\"text\"},{\"text\":\"[truncated at 102400 bytes";
  EXPECT_NE(line.find(tail), std::string::npos) << line.substr(102350, 200);
}

}  // namespace
}  // namespace drova::mcp
