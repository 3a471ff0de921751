// The stand-in server itself: what the end-to-end tests of the client rely on
// it to answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "e2e/harness_sandbox.h"
#include "json/value.h"

namespace drova::e2e {
namespace {

// Starts the sandbox server with different options and talks to it over plain HTTP, so that a
// client test which fails can be blamed on the client. Small helpers turn an answer into JSON and
// read values by dotted path. The tests use them to check the shape of normal answers against the
// manifest, then the injected failures, the timed search job, the published manifest variants, the
// sessions and the counters. Each test starts its own servers, so sessions, jobs and counts begin
// afresh.
json::Value parseJson(const std::string& text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << "not JSON: " << text.substr(0, 200);
  return v.ok() ? *v : json::Value();
}

// Walks one key per dot: "result.kind" looks up "result", then "kind" inside it. A missing step
// ends the walk with null. The pointer leads into `v`, which must outlive it, and a key that
// itself contains a dot cannot be reached this way.
const json::Value* at(const json::Value& v, std::string_view path) {
  const json::Value* cur = &v;
  while (cur) {
    size_t dot = path.find('.');
    cur = cur->find(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path = path.substr(dot + 1);
  }
  return cur;
}

// A missing value and one of another type both read as "", so a comparison fails cleanly instead
// of dereferencing null.
std::string text(const json::Value& v, std::string_view path) {
  const json::Value* t = at(v, path);
  return t && t->isString() ? t->asString() : std::string();
}

// Missing or non-numeric values read as -1, which no count or percentage expected here can equal.
double number(const json::Value& v, std::string_view path) {
  const json::Value* n = at(v, path);
  return n && n->isNumber() ? n->asNumber() : -1;
}

// Returns the raw bytes, opened in binary mode, because one test compares them with what the
// server publishes byte for byte.
std::string manifestBytes() {
  std::ifstream in(SourceDir() + "/manifest/drova.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests need no check of
    // their own before starting a server.
    if (SandboxBin().empty()) GTEST_SKIP() << "no drova-sandbox in this build";
  }
};

// Every action the manifest binds exists: probed with placeholder parameters
// it answers normally or rejects them with the validation page, never with
// the missing-service page; list results sit under their items path with the
// default columns filled.
TEST_F(SandboxTest, EveryManifestActionAnswersInItsResultShape) {
  Sandbox sb;
  json::Value man = parseJson(manifestBytes());
  const json::Value* caps = man.find("capabilities");
  ASSERT_TRUE(caps && caps->isArray());
  for (const json::Value& cap : caps->asArray()) {
    std::string id = text(cap, "id");
    SCOPED_TRACE(id);
    json::Object probe;
    bool has_required = false;
    if (const json::Value* params = cap.find("params")) {
      for (const json::Value& p : params->asArray()) {
        const json::Value* req = p.find("required");
        // Optional parameters are left out: the probe is the smallest request that could be valid.
        if (!req || !req->asBool()) continue;
        has_required = true;
        std::string type = text(p, "type");
        // Picks a placeholder of the declared type, so that a rejection concerns the value and not
        // its type. Types not listed here get the string.
        probe[text(p, "name")] = type == "integer" || type == "number" ? json::Value(1)
                                 : type == "boolean"                   ? json::Value(false)
                                 : type == "object"                    ? json::Value(json::Object{})
                                 : type == "array"                     ? json::Value(json::Array{})
                                                                       : json::Value("__probe__");
      }
    }
    HttpResponse r = PostAction(sb.port(), text(cap, "action"), json::Write(probe));
    ASSERT_TRUE(r.error.empty()) << r.error;
    // A rejection is acceptable if it is the HTML validation page. The page for an unknown service
    // would mean that the manifest names an action the server lacks.
    if (r.status >= 400) {
      EXPECT_EQ(r.body.rfind("<!DOCTYPE", 0), 0u);
      EXPECT_NE(r.body.find("ValidationError"), std::string::npos) << r.body;
      continue;
    }
    EXPECT_LT(r.status, 300);
    json::Value doc = parseJson(r.body);
    // Rows are inspected just for lists that need no parameters. A required one was filled with a
    // placeholder, for which an empty list is a fair answer.
    if (text(cap, "result.kind") != "list" || has_required) continue;
    std::string items = text(cap, "result.itemsPath");
    // An empty items path means that the body itself is the array.
    const json::Value* rows = items.empty() ? &doc : at(doc, items);
    ASSERT_TRUE(rows && rows->isArray()) << r.body.substr(0, 200);
    if (id == "intel.search.run") continue;  // a job's first answer has found nothing yet
    ASSERT_FALSE(rows->asArray().empty());
    // Every default column is filled, in some rows at least: a delivery that
    // did not fail has no error message.
    for (const json::Value& col : at(cap, "result.columns")->asArray()) {
      const json::Array& list = rows->asArray();
      // The test is whether the column's path exists in at least one row; its value is not looked
      // at.
      EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                              [&](const json::Value& row) { return at(row, col.asString()); }))
          << "column " << col.asString();
    }
  }
}

TEST_F(SandboxTest, ListsPageWithSkipAndLimitAndCountTheTotal) {
  Sandbox sb;
  json::Value runs = parseJson(PostAction(sb.port(), "discovery.discovery.getMany", "{}").body);
  std::string run;
  double findings = 0;
  for (const json::Value& r : at(runs, "rows")->asArray()) {
    // Six findings are enough for the page below: skipping 2 and taking 3 uses rows 2 to 4, so the
    // limit and not the end of the list decides the size.
    if (number(r, "findingCount") >= 6) {
      run = text(r, "_id");
      findings = number(r, "findingCount");
      break;
    }
  }
  ASSERT_FALSE(run.empty());
  // `extra` is spliced in before the closing brace, so it has to start with a comma or be empty.
  auto page = [&](const std::string& extra) {
    return parseJson(PostAction(sb.port(), "discovery.discovery.getFindingsForRun",
                                R"({"discoveryId":")" + run + "\"" + extra + "}")
                         .body);
  };
  json::Value all = page("");
  json::Value some = page(R"(,"skip":2,"limit":3)");
  EXPECT_EQ(number(all, "total"), findings);
  // The total counts all matches and not the rows returned: this page holds 3 rows yet reports the
  // same figure as the full list.
  EXPECT_EQ(number(some, "total"), findings);
  ASSERT_EQ(at(some, "rows")->asArray().size(), 3u);
  // With skip 2, the first row of the page is the third row of the full list, which also shows
  // that the order holds between requests.
  EXPECT_EQ(at(some, "rows")->asArray()[0], at(all, "rows")->asArray()[2]);
  const json::Value& first = at(some, "rows")->asArray()[0];
  EXPECT_EQ(text(first, "hash").size(), 40u);
  EXPECT_FALSE(text(first, "data.value").empty());
  EXPECT_GE(number(first, "scoring.priority"), 1);
  EXPECT_FALSE(text(first, "src.flowId").empty());

  // Seeded: a second sandbox with the same seed answers the same rows.
  Sandbox again;
  json::Value runs2 = parseJson(PostAction(again.port(), "discovery.discovery.getMany", "{}").body);
  EXPECT_EQ(runs, runs2);
}

TEST_F(SandboxTest, FailureShapes) {
  // Each rule reads target=failure, with details after colons. "envelope:Forbidden@200:nope" gives
  // the error code, the HTTP status and the message; without a status, RATE_LIMIT_EXCEEDED comes
  // back as 429. A target may be an action or a capability id: the rule for
  // discovery.character.list takes effect on discovery.character.getCharacters.
  Sandbox sb({"--fail", "monitor.assets.getMany=envelope:Forbidden@200:nope",
              "--fail", "monitor.detections.getMany=envelope:RATE_LIMIT_EXCEEDED",
              "--fail", "monitor.incidents.getMany=envelope-null",
              "--fail", "discovery.flow.getFlows=html-validation",
              "--fail", "discovery.flow.getSteps=html-other",
              "--fail", "discovery.provider.getProviders=html-nopre",
              "--fail", "discovery.character.list=status:429",
              "--fail", "notify.trigger.getTriggers=status:401:empty",
              "--fail", "notify.template.getTemplates=notjson",
              "--fail", "notify.channel.getChannels=empty",
              "--missing-action", "intel.entity.getMany"});
  struct Case {
    std::string action;
    int status;
    std::string body_has;  // "" : the body must be empty
  };
  // Status alone does not tell success from failure: an error envelope, a body that is not JSON
  // and an empty body all arrive here with 200. An action switched off by option gets the same 404
  // page as one that does not exist.
  const Case cases[] = {
      {"monitor.assets.getMany", 200, R"({"error":{"code":"Forbidden","message":"nope"})"},
      {"monitor.detections.getMany", 429, R"("code":"RATE_LIMIT_EXCEEDED")"},
      {"monitor.incidents.getMany", 500, R"({"error":null)"},
      {"discovery.flow.getFlows", 422, "<pre>ValidationError"},
      {"discovery.flow.getSteps", 500, "<pre>TypeError: Cannot read properties of undefined (reading &#39;rows&#39;)<br>"},
      {"discovery.provider.getProviders", 502, "<h1>Bad Gateway</h1>"},
      {"discovery.character.getCharacters", 429, "Too Many Requests"},
      {"notify.trigger.getTriggers", 401, ""},
      {"notify.template.getTemplates", 200, "accepted for processing"},
      {"notify.channel.getChannels", 200, ""},
      {"intel.entity.getMany", 404, "Service &#39;intel.entity.getMany&#39; is not found"},
      {"no.such.action", 404, "Service &#39;no.such.action&#39; is not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    HttpResponse r = PostAction(sb.port(), c.action, "{}");
    EXPECT_EQ(r.status, c.status);
    // Searching for an empty string succeeds in any body, so emptiness needs a comparison of its
    // own.
    if (c.body_has.empty()) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_NE(r.body.find(c.body_has), std::string::npos) << r.body;
    }
  }
}

TEST_F(SandboxTest, BrokenConnectionsAndRetries) {
  Sandbox sb({"--fail", "monitor.assets.getMany=cut", "--fail", "monitor.incidents.getMany=reset",
              "--fail", "intel.entity.getMany=slow:600", "--fail",
              "notify.channel.list=flaky:2:status:503", "--stats"});
  // The cut comes after the headers: the client sees a 200 and a length, then fewer bytes than
  // promised.
  HttpResponse cut = PostAction(sb.port(), "monitor.assets.getMany", "{}");
  EXPECT_EQ(cut.error, "truncated");
  EXPECT_EQ(cut.status, 200);
  EXPECT_LT(cut.body.size(), std::stoul(cut.headers["content-length"]));

  HttpResponse reset = PostAction(sb.port(), "monitor.incidents.getMany", "{}");
  // Status 0 means that no status line was received, unlike the cut answer above.
  EXPECT_EQ(reset.status, 0);
  // The same abrupt end can surface as a reset or as a plain close, so both are accepted.
  EXPECT_TRUE(reset.error == "reset" || reset.error == "closed") << reset.error;

  auto start = std::chrono::steady_clock::now();
  HttpResponse slow = PostAction(sb.port(), "intel.entity.getMany", R"({"limit":1})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  EXPECT_EQ(slow.status, 200);

  // A flaky action is addressed by capability id; it fails twice, then works.
  std::vector<int> statuses;
  // The server keeps the failure count between requests: with flaky:2 the first two get 503 and
  // the third gets the normal answer.
  for (int i = 0; i < 3; ++i) statuses.push_back(PostAction(sb.port(), "notify.channel.getChannels", "{}").status);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200}));
}

TEST_F(SandboxTest, SearchJobProgressesToDone) {
  // Long enough to be seen in progress: polling every 200 ms gives about seven looks in 1.5
  // seconds, and the test needs at least one strictly between 0 and 100.
  Sandbox sb({"--job-seconds", "1.5"});
  json::Value start = parseJson(PostAction(sb.port(), "intel.search.run",
                                           R"({"query":"acme","limit":10})")
                                    .body);
  std::string id = text(start, "id");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(number(start, "progress"), 0);
  EXPECT_EQ(*at(start, "done"), json::Value(false));

  std::vector<double> seen;
  json::Value last;
  // Bounds the wait if the job does not finish; the assertion after the loop then reports it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Sending the id from the first answer asks about that job; the first request, without one,
    // created it.
    last = parseJson(PostAction(sb.port(), "intel.search.run",
                                R"({"query":"acme","limit":10,"id":")" + id + "\"}")
                         .body);
    seen.push_back(number(last, "progress"));
    if (*at(last, "done") == json::Value(true)) break;
  }
  ASSERT_EQ(*at(last, "done"), json::Value(true));
  EXPECT_EQ(seen.back(), 100);
  // Progress may stand still between two polls but must not go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 100; }));
  EXPECT_EQ(at(last, "results")->asArray().size(), 10u);

  // An unknown job is reported as a JSON error envelope, while an unknown action gets an HTML
  // page, although both are 404.
  HttpResponse unknown = PostAction(sb.port(), "intel.search.run", R"({"id":"job-9999"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(text(parseJson(unknown.body), "error.code"), "JOB_NOT_FOUND");
}

TEST_F(SandboxTest, ManifestPublication) {
  std::string embedded = manifestBytes();
  size_t count = at(parseJson(embedded), "capabilities")->asArray().size();
  // Reduces a manifest to a map from id to action, enough to tell a removed or renamed capability
  // from one that points at another action.
  auto ids = [](const json::Value& doc) {
    std::map<std::string, std::string> out;  // id -> action
    for (const json::Value& c : at(doc, "capabilities")->asArray()) out[text(c, "id")] = text(c, "action");
    return out;
  };
  {
    Sandbox sb;
    // Compared as bytes, so even a change in formatting or key order on the way out would fail.
    EXPECT_EQ(Http(sb.port(), "GET", "/api/capabilities").body, embedded);
  }
  {
    Sandbox sb({"--publish", "none"});
    EXPECT_EQ(Http(sb.port(), "GET", "/api/capabilities").status, 404);
  }
  {
    Sandbox sb({"--publish", "broken"});
    HttpResponse r = Http(sb.port(), "GET", "/api/capabilities");
    EXPECT_EQ(r.status, 200);
    // The status is 200 although the body does not parse, so a client has to be ready for that
    // after a successful fetch.
    EXPECT_FALSE(json::Parse(r.body).ok());
  }
  struct Case {
    std::string mode, version;
    size_t count;
    std::string absent, present;
  };
  // Counts are relative to the embedded manifest, so adding a capability there does not break the
  // table. A rename keeps the count, since one id goes and another comes; a newer minor version
  // adds one and "missing" takes one away.
  const Case cases[] = {
      {"other-major", "2.0", count, "", "monitor.assets.list"},
      {"newer-minor", "1.1", count + 1, "", "intel.graph.export"},
      {"missing", "1.0", count - 1, "intel.model.show", ""},
      {"missing:monitor.assets.create", "1.0", count - 1, "monitor.assets.create", ""},
      {"renamed", "1.0", count, "discovery.step.list", "discovery.steps.list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Sandbox sb({"--publish", c.mode});
    json::Value doc = parseJson(Http(sb.port(), "GET", "/api/capabilities").body);
    EXPECT_EQ(text(doc, "manifestVersion"), c.version);
    EXPECT_EQ(at(doc, "capabilities")->asArray().size(), c.count);
    auto got = ids(doc);
    // An empty name means that the mode has nothing to check on that side.
    if (!c.absent.empty()) {
      EXPECT_EQ(got.count(c.absent), 0u);
    }
    if (!c.present.empty()) {
      EXPECT_EQ(got.count(c.present), 1u);
    }
  }
  Sandbox rebound({"--publish", "rebound"});
  auto got = ids(parseJson(Http(rebound.port(), "GET", "/api/capabilities").body));
  // Here the id stays and its action changes, which a comparison of ids alone would not notice.
  // The neighbouring discovery.flow.get keeps its action.
  EXPECT_NE(got["discovery.flow.delete"], "discovery.flow.deleteFlow");
  EXPECT_EQ(got["discovery.flow.get"], "discovery.flow.getFlow");
}

TEST_F(SandboxTest, CredentialsAndWorkspacePerSession) {
  // Three tokens are accepted, and the differences between them matter below: dss_alpha may switch
  // its workspace, beta shows that other sessions are unaffected, and dak_key is refused the
  // switch.
  Sandbox sb({"--require-auth", "--token", "dss_alpha", "--token", "beta", "--token", "dak_key",
              "--stats"});
  auto code = [](const HttpResponse& r) { return text(parseJson(r.body), "error.code"); };
  HttpResponse none = PostAction(sb.port(), "monitor.assets.getMany", "{}");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(code(none), "ERR_NO_TOKEN");
  HttpResponse wrong =
      PostAction(sb.port(), "monitor.assets.getMany", "{}", {{"Authorization", "Bearer nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(code(wrong), "ERR_INVALID_TOKEN");
  // The manifest is published without a credential.
  EXPECT_EQ(Http(sb.port(), "GET", "/api/capabilities").status, 200);

  const std::map<std::string, std::string> session = {{"X-KWE-Session", "dss_alpha"}};
  const std::map<std::string, std::string> cookie = {{"Cookie", "theme=dark; x-kwe-auth-token=dss_alpha"}};
  const std::map<std::string, std::string> bearer = {{"Authorization", "Bearer beta"}};
  // Reports the workspace a request runs in by reading the org of the first asset returned, so the
  // switch is checked through data and not through the server's own word. No rows gives "".
  auto org = [&](const std::map<std::string, std::string>& h) {
    HttpResponse r = PostAction(sb.port(), "monitor.assets.getMany", R"({"limit":1})", h);
    EXPECT_EQ(r.status, 200) << r.body;
    json::Value rows = parseJson(r.body);
    return rows.isArray() && !rows.asArray().empty() ? text(rows.asArray()[0], "org") : "";
  };
  EXPECT_EQ(org(session), "default");

  HttpResponse set = PostAction(sb.port(), "sys.auth.setWorkspace", R"({"workspace":"acme"})", session);
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(text(parseJson(set.body), "workspace"), "acme");
  // The session the token names now works in acme, whichever way it is presented.
  EXPECT_EQ(org(session), "acme");
  // The same token in a cookie reaches the same session, so the switch made through the header
  // shows here too.
  EXPECT_EQ(org(cookie), "acme");
  // Workspaces are kept per token: beta did not switch and stays in default.
  EXPECT_EQ(org(bearer), "default");

  HttpResponse unknown = PostAction(sb.port(), "sys.auth.setWorkspace", R"({"workspace":"nowhere"})", session);
  EXPECT_EQ(unknown.status, 403);
  EXPECT_EQ(code(unknown), "Forbidden");
  // The workspace exists and the token is valid, so the refusal is due to the kind of token.
  HttpResponse api_key = PostAction(sb.port(), "sys.auth.setWorkspace", R"({"workspace":"acme"})",
                                    {{"Authorization", "Bearer dak_key"}});
  EXPECT_EQ(code(api_key), "Forbidden");
  // The failed switches must leave the session's workspace as it was.
  EXPECT_EQ(org(session), "acme");

  json::Value stats = parseJson(Http(sb.port(), "GET", "/_sandbox/stats").body);
  EXPECT_EQ(text(stats, "sessions.dss_alpha"), "acme");
  EXPECT_EQ(number(stats, "schemes.cookie"), 1);
  // Five requests carried the session header: three listings through org(session), the switch to
  // acme and the refused switch to nowhere. The cookie was used once.
  EXPECT_EQ(number(stats, "schemes.session"), 5);
}

TEST_F(SandboxTest, StatsCountConnectionsAndRequests) {
  Sandbox sb({"--stats", "--verbose"});
  {
    // One connection object sends all three requests, and the block closes it before the counters
    // are read.
    HttpConnection kept(sb.port());
    for (int i = 0; i < 3; ++i) {
      HttpResponse r = kept.Send("POST", "/api/monitor/incidents/getMany", "{}",
                                 {{"Content-Type", "application/json"}, {"User-Agent", "probe/1"}});
      EXPECT_EQ(r.status, 200);
    }
  }
  EXPECT_EQ(PostAction(sb.port(), "notify.preference.get", "{}").status, 200);
  json::Value stats = parseJson(Http(sb.port(), "GET", "/_sandbox/stats").body);
  // The kept connection counts once and the separate PostAction once. The request for the
  // statistics is in neither figure, which leaves 3 + 1 = 4 requests.
  EXPECT_EQ(number(stats, "connections"), 2);
  EXPECT_EQ(number(stats, "requests"), 4);
  // The action name contains dots, so it is looked up with find as a single key; the path helper
  // would split it.
  EXPECT_EQ(at(stats, "byAction")->find("monitor.incidents.getMany")->asNumber(), 3);
  const json::Array& recent = at(stats, "recent")->asArray();
  ASSERT_EQ(recent.size(), 4u);
  // Recent requests are listed oldest first: entry 0 carries the user agent sent on the kept
  // connection.
  EXPECT_EQ(text(recent[0], "userAgent"), "probe/1");
  EXPECT_EQ(text(recent[0], "body"), "{}");
  EXPECT_NE(sb.log().find("POST /api/monitor/incidents/getMany 200"), std::string::npos);
}

}  // namespace
}  // namespace drova::e2e
