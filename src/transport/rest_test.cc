/*
 * Drives Invoke and Fetch over real loopback sockets and checks both ends of each exchange: what
 * the server received and what the caller got back. LoopbackServer answers through a handler and
 * records the requests; RawServer replies with fixed bytes, which allows answers that are cut
 * short or are not HTTP. restFor builds a REST on a libcurl client, while CountingClient and
 * FixedClient are passed in as the ready-made client to count connections or to capture a request
 * without a network. Proxy variables belong to the whole process, so they are cleared before the
 * tests start, and the one test that sets one clears it again.
 */
#include "transport/rest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "testing/test_server.h"

namespace drova::transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RawServer;
using Clock = std::chrono::steady_clock;

// A proxy variable of the environment running the tests must not send the
// loopback requests elsewhere.
const bool kNoProxy = [] {
  // Runs while the namespace's constants are initialised, so no test has to call it. The no_proxy
  // pair goes too: a pattern matching the host would make HonoursTheProxyVariables bypass its
  // proxy.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                        "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(v);
  }
  return true;
}();

// Leaves the status alone, so httplib answers 200. Tests that expect no request use it too: had
// one slipped through, it would have succeeded visibly.
void okJSON(const httplib::Request&, httplib::Response& res) {
  res.set_content(R"({"ok":true})", "application/json");
}

// HTTPClient stays null, so each call builds a libcurl client of its own and shares no connections
// with earlier ones. Insecure keeps its default, false.
std::shared_ptr<REST> restFor(const std::string& url, util::Duration timeout = 5s,
                              Credential cred = {}) {
  RESTOptions o;
  o.BaseURL = url;
  o.Credential = std::move(cred);
  o.Timeout = timeout;
  o.UserAgent = "drova/1.2.3";
  return NewREST(std::move(o));
}

TEST(REST, PostsJSONToTheActionPathUnderThePrefix) {
  LoopbackServer srv(okJSON);
  auto rest = restFor(srv.URL() + "/prefix/v1");
  auto ctx = Context::Background();

  json::Object params{{"zeta", 1}, {"alpha", "<a&b>"}, {"list", json::Array{true, nullptr}}};
  Result<Response> r = rest->Invoke(*ctx, "mod.grp.verb", &params);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->Raw, R"({"ok":true})");
  EXPECT_EQ(*r->Data->find("ok"), json::Value(true));

  // Null parameters and an empty object must look the same to the server: both send "{}", never an
  // empty body or "null".
  json::Object empty;
  ASSERT_TRUE(rest->Invoke(*ctx, "mod.grp.verb", nullptr).ok());
  ASSERT_TRUE(rest->Invoke(*ctx, "mod.grp.verb", &empty).ok());

  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/prefix/v1/api/mod/grp/verb");
  EXPECT_EQ(seen[0].body, R"({"alpha":"\u003ca\u0026b\u003e","list":[true,null],"zeta":1})");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[2].body, "{}");
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("Content-Type"), "application/json");
    EXPECT_EQ(s.header("Accept"), "application/json");
    EXPECT_EQ(s.header("User-Agent"), "drova/1.2.3");
    EXPECT_FALSE(s.has("Authorization"));
    EXPECT_FALSE(s.has("Cookie"));
    EXPECT_FALSE(s.has("X-KWE-Session"));
    // libcurl can add "Expect: 100-continue" to a POST by itself, and a server that ignores it
    // makes the client wait before the body goes out.
    EXPECT_FALSE(s.has("Expect"));
  }
}

TEST(REST, CredentialHeaderPerScheme) {
  struct Case {
    std::string scheme, header, value;
  };
  // An empty scheme and an unknown one both fall back to bearer, so a misspelt scheme still sends
  // the token, in the Authorization header.
  const Case cases[] = {
      {"bearer", "Authorization", "Bearer tok-1"},
      {"", "Authorization", "Bearer tok-1"},
      {"odd", "Authorization", "Bearer tok-1"},
      {"session", "X-KWE-Session", "tok-1"},
      {"cookie", "Cookie", "x-kwe-auth-token=tok-1"},
  };
  const char* all[] = {"Authorization", "X-KWE-Session", "Cookie"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    LoopbackServer srv(okJSON);
    auto rest = restFor(srv.URL(), 5s, {"tok-1", c.scheme});
    auto ctx = Context::Background();
    ASSERT_TRUE(rest->Invoke(*ctx, "a.b", nullptr).ok());
    // Fetch must send the same credential as Invoke; the loop below therefore runs over both
    // recorded requests.
    ASSERT_TRUE(rest->Fetch(*ctx, "/api/capabilities").ok());
    for (const auto& s : srv.requests()) {
      EXPECT_EQ(s.header(c.header), c.value);
      for (const char* h : all) {
        // The credential may travel in one header only. c.header is a std::string, so this
        // compares text, not pointers.
        if (h != c.header) {
          EXPECT_FALSE(s.has(h)) << h;
        }
      }
    }
  }
}

TEST(REST, NoUserAgentWhenEmpty) {
  LoopbackServer srv(okJSON);
  // Built by hand because restFor always sets a UserAgent. Timeout stays 0 here, which means no
  // limit.
  RESTOptions o;
  o.BaseURL = srv.URL();
  auto rest = NewREST(o);
  ASSERT_TRUE(rest->Invoke(*Context::Background(), "a.b", nullptr).ok());
  EXPECT_FALSE(srv.requests().at(0).has("User-Agent"));
}

TEST(REST, DecodesTheServersFailure) {
  LoopbackServer srv([](const httplib::Request&, httplib::Response& res) {
    // The status says success while the body holds an error envelope: the envelope wins, and its
    // code "Forbidden" selects the Permission kind.
    res.status = 200;
    res.set_content(R"({"error":{"code":"Forbidden","message":"nope"}})", "application/json");
  });
  Result<Response> r = restFor(srv.URL())->Invoke(*Context::Background(), "a.b", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Permission);
  EXPECT_EQ(r.error().text(), "nope (Forbidden)");
}

TEST(REST, NumbersJSONCannotCarryFailToEncode) {
  LoopbackServer srv(okJSON);
  auto rest = restFor(srv.URL());
  // The infinity sits inside an array, so the encoder has to notice it below the top level. JSON
  // has no notation for it.
  json::Object params{{"x", json::Array{std::numeric_limits<double>::infinity()}}};
  Result<Response> r = rest->Invoke(*Context::Background(), "a.b", &params);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Runtime);
  EXPECT_EQ(r.error().msg, "encode request");
  ASSERT_NE(r.error().cause, nullptr);
  EXPECT_EQ(r.error().cause->msg, "json: unsupported value: +Inf");
  // Encoding comes before sending, so the server must have seen nothing.
  EXPECT_TRUE(srv.requests().empty());
}

TEST(REST, MalformedBaseURLCannotBuildTheRequest) {
  // Three ways to be malformed: a port above 65535, a space in the host, and no "://". Each has to
  // fail while the request is being built, before a connection is tried, hence "build request" and
  // not "cannot reach".
  for (std::string url : {"http://127.0.0.1:99999", "http://exa mple.com", "no-scheme"}) {
    SCOPED_TRACE(url);
    Result<Response> r = restFor(url)->Invoke(*Context::Background(), "a.b", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().msg, "build request");
    EXPECT_EQ(r.error().kind, Kind::Runtime);
    EXPECT_NE(r.error().cause, nullptr);
  }
}

TEST(REST, RefusedConnectionCannotReach) {
  std::string url = "http://127.0.0.1:" + std::to_string(testing::RefusedPort());
  Result<Response> r = restFor(url)->Invoke(*Context::Background(), "a.b", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Runtime);
  EXPECT_EQ(r.error().msg, "cannot reach " + url);
  EXPECT_EQ(r.error().hint, "check --server, or `drova env` to see which layer set it");
  ASSERT_NE(r.error().cause, nullptr);
  // The cause names the method and the full URL, action path included, while the message names
  // just the base address. What follows the prefix is the transport's own wording, so it is only
  // printed on failure, not compared.
  EXPECT_TRUE(r.error().cause->msg.starts_with("Post \"" + url + "/api/a/b\": ")) << r.error().cause->msg;

  // The same exchange by a unsupported scheme fails the same way.
  Result<Response> ftp = restFor("ftp://127.0.0.1:1")->Invoke(*Context::Background(), "a.b", nullptr);
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error().msg, "cannot reach ftp://127.0.0.1:1");

  // A credential written into the server's address is not shown, in the
  // message or beneath it.
  const std::string port = std::to_string(testing::RefusedPort());
  // The user part "secret-token" must come out as "***". The message and its cause each carry the
  // address, so masking one does not cover the other; both are checked.
  Result<Response> user =
      restFor("http://secret-token@127.0.0.1:" + port)->Invoke(*Context::Background(), "a.b", nullptr);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().msg, "cannot reach http://***@127.0.0.1:" + port);
  ASSERT_NE(user.error().cause, nullptr);
  EXPECT_EQ(user.error().cause->msg.find("secret-token"), std::string::npos) << user.error().cause->msg;
}

TEST(REST, SlowAnswerTimesOut) {
  // The handler needs the server it belongs to, which does not exist until it has been given the
  // handler. The pointer is filled in before the first request is sent, so the handler never sees
  // it null.
  LoopbackServer* self = nullptr;
  LoopbackServer srv([&self](const httplib::Request&, httplib::Response& res) {
    self->Pause(3s);
    res.set_content("{}", "application/json");
  });
  self = &srv;
  auto start = Clock::now();
  // The limit of 200ms is far below the 3s pause. Returning in under 2s shows that the client gave
  // up by itself instead of waiting for the answer.
  Result<Response> r = restFor(srv.URL(), 200ms)->Invoke(*Context::Background(), "a.b", nullptr);
  auto took = Clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Timeout);
  EXPECT_EQ(r.error().exitCode(), 7);
  // The message gives the configured limit, not the time measured, so the text can be compared
  // exactly.
  EXPECT_EQ(r.error().msg, "request timed out after 200ms");
  EXPECT_EQ(r.error().hint, "raise --timeout; the server may be working, just slowly");
  EXPECT_EQ(r.error().cause, nullptr);
  EXPECT_LT(took, 2s);
}

TEST(REST, ContextEndsATransferInFlight) {
  LoopbackServer* self = nullptr;
  LoopbackServer srv([&self](const httplib::Request&, httplib::Response& res) {
    self->Pause(5s);
    res.set_content("{}", "application/json");
  });
  self = &srv;
  // The client's own limit of 30s is well beyond the 5s pause, so whatever ends these calls early
  // has to be the context.
  auto rest = restFor(srv.URL(), 30s);

  // An interrupt: reported as "cannot reach", not as a timeout.
  auto root = Context::Background();
  auto interrupted = root->WithCancel();
  // Cancels from a second thread because Invoke blocks this one. The 150ms let the request reach
  // the server first, so that a transfer in flight is interrupted and not a call that has yet to
  // start.
  std::thread interrupter([&] {
    std::this_thread::sleep_for(150ms);
    interrupted->Cancel();
  });
  auto start = Clock::now();
  Result<Response> r = rest->Invoke(*interrupted, "a.b", nullptr);
  auto took = Clock::now() - start;
  // Joined ahead of the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  interrupter.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Runtime);
  EXPECT_EQ(r.error().msg, "cannot reach " + srv.URL());
  EXPECT_LT(took, 2s);

  // A deadline (a job's maximum wait): reported as a request timeout.
  auto job = root->WithTimeout(150ms);
  // The job's context descends from root, not from the cancelled one, so that cancellation does
  // not reach it and only its 150ms deadline can end the call.
  start = Clock::now();
  r = rest->Invoke(*job, "a.b", nullptr);
  took = Clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Timeout);
  // The text still names the client's limit of 30s although the 150ms deadline ended the call; the
  // Timeout kind is what the two have in common.
  EXPECT_EQ(r.error().msg, "request timed out after 30s");
  EXPECT_LT(took, 2s);

  // A context that ended before the call sends nothing.
  size_t before = srv.requests().size();
  r = rest->Invoke(*interrupted, "a.b", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "cannot reach " + srv.URL());
  // Compared with the earlier count, not with zero, because the first two calls did reach this
  // server.
  EXPECT_EQ(srv.requests().size(), before);
}

TEST(REST, BrokenAnswers) {
  struct Case {
    std::string_view name, reply;
    bool reset;
    std::string_view msg;
  };
  // The dividing line is the response header. Once it has arrived, a failure is "read response":
  // the first case promises 100 bytes and delivers 10. Before that, the server counts as not
  // reached, even if it accepted the connection or sent bytes that are not HTTP.
  const Case cases[] = {
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"items\":[", false,
       "read response"},
      {"reset inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"a\":", true,
       "read response"},
      {"closed before any answer", "", false, "cannot reach"},
      {"reset before any answer", "", true, "cannot reach"},
      {"garbage instead of HTTP", "hello there\r\n\r\n", false, "cannot reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw{std::string(c.reply), c.reset};
    Result<Response> r = restFor(raw.URL())->Invoke(*Context::Background(), "a.b", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Runtime);
    // Only the start is compared, since "cannot reach" is followed by the server's address, which
    // differs in each round.
    EXPECT_TRUE(r.error().msg.starts_with(c.msg)) << r.error().msg;
    EXPECT_NE(r.error().cause, nullptr);
  }
}

// Counts the connections the client below it reports opening.
class CountingClient final : public HTTPClient {
 public:
  explicit CountingClient(std::shared_ptr<HTTPClient> next) : next_(std::move(next)) {}
  HTTPExchange Do(const Context& ctx, const HTTPRequest& req) override {
    // The exchange is passed back unchanged, failed or not; only its connects figure is added up
    // on the way.
    HTTPExchange ex = next_->Do(ctx, req);
    connects += ex.connects;
    return ex;
  }
  // A plain int, which suffices while all calls come from a single thread.
  int connects = 0;

 private:
  std::shared_ptr<HTTPClient> next_;
};

TEST(REST, OneConnectionServesEveryCall) {
  LoopbackServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/bad/one") res.status = 500;
    res.set_content("{}", "application/json");
  });
  // The timeout and the verification setting go straight to the libcurl client here, because REST
  // does not apply its own options to a client it is handed.
  auto counting = std::make_shared<CountingClient>(NewCurlClient(5s, false));
  RESTOptions o;
  o.BaseURL = srv.URL();
  o.HTTPClient = counting;
  auto rest = NewREST(o);
  auto ctx = Context::Background();
  // Each round makes three requests (a success, a Fetch and a 500), so 25 rounds give the 75
  // expected below. Reuse is then confirmed from both ends: the server accepted one connection and
  // the client reports opening one.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(rest->Invoke(*ctx, "a.b", nullptr).ok());
    ASSERT_TRUE(rest->Fetch(*ctx, "/api/capabilities").ok());
    // Failures that the server answers keep the connection too.
    ASSERT_FALSE(rest->Invoke(*ctx, "bad.one", nullptr).ok());
  }
  EXPECT_EQ(srv.requests().size(), 75u);
  EXPECT_EQ(srv.connections(), 1u);
  EXPECT_EQ(counting->connects, 1);
}

TEST(REST, RedirectsAreFailuresAndNotFollowed) {
  // Would answer 200 if a redirect were followed, so a followed redirect shows up both as an
  // unexpected success and as a recorded request.
  LoopbackServer elsewhere(okJSON);
  struct Case {
    int status;
    std::string location;  // as the server sends it
    std::string shown;     // as the message names it
  };
  const std::string other = elsewhere.URL() + "/api/a/b";
  const std::vector<Case> cases = {
      {301, other, other},
      {302, "/login?next=%2Fapi", "/login"},  // resolved against the request's URL below
      {303, other + "?token=secret#frag", other},
      {307, "http://user:secret@" + other.substr(7), other},
      {308, other, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackServer srv([&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_header("Location", c.location);
      res.set_content("<html>moved</html>", "text/html");
    });
    auto rest = restFor(srv.URL(), 5s, {"secret", "session"});
    // A relative target is shown as a full URL. It is completed here because the server's port is
    // known only once the server of this round exists: "/login" becomes srv.URL() + "/login".
    const std::string shown = c.shown.starts_with("/") ? srv.URL() + c.shown : c.shown;
    Result<Response> r = rest->Invoke(*Context::Background(), "a.b", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Runtime);
    EXPECT_EQ(r.error().text(), fmt::format("HTTP {} from a.b: redirect to \"{}\" not followed",
                                            c.status, shown));
    EXPECT_EQ(r.error().hint,
              "point --server at the address the server redirects to; `drova env` shows which "
              "layer set it");
    // The token of this client and the secrets in the Location values share the word "secret", so
    // one search covers them all.
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);

    Result<std::string> f = rest->Fetch(*Context::Background(), "/api/capabilities");
    // A redirect is an error for Fetch as well, unlike a 404 or 500, which count as "not
    // published" and give an empty text. Its message names the path where Invoke's names the
    // action.
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().text(),
              fmt::format("HTTP {} from /api/capabilities: redirect to \"{}\" not followed",
                          c.status, shown));
  }
  EXPECT_TRUE(elsewhere.requests().empty());

  // Without a Location header there is no target to name, so the message leaves that part out.
  LoopbackServer bare([](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  Result<Response> r = restFor(bare.URL())->Invoke(*Context::Background(), "a.b", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "HTTP 302 from a.b: redirect not followed");
}

TEST(REST, TokenWithControlCharactersIsNeverSent) {
  LoopbackServer srv(okJSON);
  // A line break inside a header value would begin a new header, so such tokens are refused before
  // anything is sent. A tab and DEL (0x7f) are refused too. The token with a NUL needs its length
  // of 3 spelled out, or the string would end after "a".
  for (const std::string& token : std::vector<std::string>{"tok\r\nX-Injected: 1", "tok\nX", "a\tb", std::string("a\0b", 3), "a\x7f"}) {
    SCOPED_TRACE(token);
    auto rest = restFor(srv.URL(), 5s, {token, "bearer"});
    Result<Response> r = rest->Invoke(*Context::Background(), "a.b", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Auth);
    EXPECT_EQ(r.error().text(), "the credential contains a control character and cannot be sent");
    // Fetch must refuse the token as well; the empty request list at the end covers both calls.
    EXPECT_FALSE(rest->Fetch(*Context::Background(), "/api/capabilities").ok());
  }
  EXPECT_TRUE(srv.requests().empty());
}

TEST(REST, HonoursTheProxyVariables) {
  RawServer proxy("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n[1,2,3]",
                  false);
  // The lower-case name matters: libcurl ignores HTTP_PROXY in capitals. The variable is removed
  // straight after the call, before an assertion can return and leave it set for later tests.
  setenv("http_proxy", proxy.URL().c_str(), 1);
  // Names under .invalid never resolve, so this call can only succeed through the proxy.
  Result<Response> r = restFor("http://drova.invalid:8080/base")->Invoke(*Context::Background(), "a.b", nullptr);
  unsetenv("http_proxy");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Raw, "[1,2,3]");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A proxy is sent the absolute URL in the request line, where a server would get just the path.
  // The port and the "/base" prefix have to survive in it.
  EXPECT_TRUE(seen[0].starts_with("POST http://drova.invalid:8080/base/api/a/b HTTP/1.1\r\n")) << seen[0];
}

TEST(Fetch, PublishedOrNot) {
  struct Case {
    std::string_view name;
    int status;
    std::string_view body, want;
  };
  // The 404 carries a perfectly good document and still yields nothing, so the status is decisive
  // there. With a 200, the body decides: an envelope or an HTML page yields nothing, while other
  // text passes through, JSON or not.
  const Case cases[] = {
      {"document", 200, "  {\"manifestVersion\":\"1.0\"}\n", R"({"manifestVersion":"1.0"})"},
      {"404", 404, R"({"manifestVersion":"1.0"})", ""},
      {"403 envelope", 403, R"({"error":{"code":"Forbidden","message":"no"}})", ""},
      {"200 envelope", 200, R"({"error":{"code":"X","message":"no"}})", ""},
      {"HTML page", 200, "<!DOCTYPE html><p>hi</p>", ""},
      {"500", 500, "oops", ""},
      {"not JSON is passed on", 200, "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer srv([&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // Every case is labelled application/json, the HTML page included, so that page has to be
      // recognised by its content.
      res.set_content(std::string(c.body), "application/json");
    });
    auto rest = restFor(srv.URL(), 5s, {"tok", "bearer"});
    Result<std::string> r = rest->Fetch(*Context::Background(), "/api/capabilities");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), c.want);
    auto seen = srv.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/api/capabilities");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    // A GET has no body to describe. The User-Agent is missing although restFor sets one, because
    // that option applies to invocations only.
    EXPECT_FALSE(seen.has("Content-Type"));
    EXPECT_FALSE(seen.has("User-Agent"));
  }
}

TEST(Fetch, FailuresToReachCarryNoHint) {
  std::string url = "http://127.0.0.1:" + std::to_string(testing::RefusedPort());
  Result<std::string> r = restFor(url)->Fetch(*Context::Background(), "/api/capabilities");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "cannot reach " + url);
  // Invoke gives a hint about --server for the same failure; Fetch leaves it empty.
  EXPECT_EQ(r.error().hint, "");

  // The header promises 50 bytes and one arrives, so the failure falls in the body. A broken
  // transfer is reported as an error, not as an unpublished document.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{", false);
  r = restFor(raw.URL())->Fetch(*Context::Background(), "/api/capabilities");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "read response");
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// A self-signed certificate: refused unless verification is skipped.
TEST(REST, InsecureSkipsCertificateVerification) {
  // mkdtemp replaces the six X's in place, so this has to be a writable array and not a pointer to
  // a literal.
  char dir_template[] = "/tmp/drova-tls-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no openssl command to make a certificate";
  {
    // The inner block ends the server's life before its certificate and key files are removed.
    LoopbackServer srv(okJSON, std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    std::string url = "https://127.0.0.1:" + std::to_string(srv.port());
    RESTOptions o;
    o.BaseURL = url;
    o.Timeout = 5s;
    Result<Response> verified = NewREST(o)->Invoke(*Context::Background(), "a.b", nullptr);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().msg, "cannot reach " + url);
    // NewREST takes the options by value, so this change does not touch the first REST. A new one
    // is built, and with it a new client that skips verification.
    o.Insecure = true;
    Result<Response> insecure = NewREST(o)->Invoke(*Context::Background(), "a.b", nullptr);
    ASSERT_TRUE(insecure.ok()) << insecure.error().text();
    EXPECT_EQ(insecure->Raw, R"({"ok":true})");
  }
  // rmdir removes only empty directories, so both files have to go first.
  std::remove(cert.c_str());
  std::remove(key.c_str());
  rmdir(dir);
}
#endif

// A ready-made client is used unchanged.
class FixedClient final : public HTTPClient {
 public:
  // Answers every request with a 200 and an empty JSON array, and keeps a copy of the request,
  // overwriting the previous one.
  HTTPExchange Do(const Context&, const HTTPRequest& req) override {
    last = req;
    HTTPExchange ex;
    ex.status = 200;
    ex.body = "[]";
    return ex;
  }
  HTTPRequest last;
};

TEST(REST, UsesAReadyMadeClient) {
  auto fixed = std::make_shared<FixedClient>();
  RESTOptions o;
  o.BaseURL = "http://server.invalid";
  o.HTTPClient = fixed;
  o.Credential = {"t", "cookie"};
  // The REST is a temporary and is gone after this statement. The test's own shared_ptr keeps the
  // client alive, so the captured request can still be read below.
  Result<Response> r = NewREST(o)->Invoke(*Context::Background(), "x.y", nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fixed->last.url, "http://server.invalid/api/x/y");
  // With no UserAgent set, three headers remain: Content-Type, Accept and, in last place, the
  // credential.
  ASSERT_EQ(fixed->last.headers.size(), 3u);
  EXPECT_EQ(fixed->last.headers[2], (HTTPHeader{"Cookie", "x-kwe-auth-token=t"}));
}

}  // namespace
}  // namespace drova::transport
