/*
 * Checks the call wrappers by chaining them around a scripted next Invoker, Fake, and counting
 * what gets through. A test builds its chain with Chain, calls Invoke, then compares the calls
 * recorded below the wrappers with the result and, for audit, with the lines LogCapture took from
 * a logger. A few tests use NewREST against a LoopbackServer or a refused port, so that error
 * kinds and waits come from the real transport. Tests that measure waits use larger retry bases
 * than those that only count attempts, which use 1ms.
 */
#include "transport/chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "transport/rest.h"
#include "testing/test_server.h"

namespace drova::transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using Clock = std::chrono::steady_clock;

const bool kNoProxy = [] {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  return true;
}();

// A scripted next invoker: records each call and answers from `answer`.
struct Fake {
  struct Call {
    std::string action;
    json::Object params;
  };
  std::vector<Call> calls;
  // n is the number of this call counted from 1, so a script can fail the first attempt and accept
  // the second.
  std::function<Result<Response>(std::string_view action, size_t n)> answer = [](std::string_view, size_t) {
    return Result<Response>(Response{});
  };

  // The lambda keeps a pointer to this Fake, which must therefore outlive the chain and stay in
  // place. The calls vector has no lock, so a test with several threads needs counters of its own.
  InvokerPtr invoker() {
    return std::make_shared<InvokerFunc>(
        [this](const Context&, std::string_view action, const json::Object* params) {
          // Recorded before answering, so calls.size() already includes this call. Null params are
          // stored as an empty object and cannot be told from empty ones afterwards.
          calls.push_back({std::string(action), params ? *params : json::Object{}});
          return answer(action, calls.size());
        });
  }
};

Error failure(Kind kind, std::string msg = "boom") { return Error{kind, std::move(msg)}; }

TEST(Chain, FirstWrapperIsOutermost) {
  std::vector<std::string> order;
  auto tag = [&order](std::string name) -> Wrapper {
    // name is copied into both lambdas because the argument of tag is gone once tag returns; order
    // outlives the chain and can stay a reference.
    return [&order, name](InvokerPtr next) -> InvokerPtr {
      return std::make_shared<InvokerFunc>(
          [&order, name, next](const Context& ctx, std::string_view action, const json::Object* p) {
            order.push_back(name);
            return next->Invoke(ctx, action, p);
          });
    };
  };
  Fake fake;
  auto base = fake.invoker();
  // Compares pointers: with no wrappers the very same Invoker must come back, not a new one around
  // it.
  EXPECT_EQ(Chain(base, {}), base);
  auto chain = Chain(base, {tag("outer"), tag("middle"), tag("inner")});
  ASSERT_TRUE(chain->Invoke(*Context::Background(), "a.b", nullptr).ok());
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "middle", "inner"}));
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST(Retryable, ByKind) {
  EXPECT_TRUE(retryable(failure(Kind::Runtime)));
  EXPECT_TRUE(retryable(failure(Kind::RateLimited)));
  // JobTimeout is retried while Timeout, in the loop below, is not, so the two kinds cannot be
  // treated as one.
  EXPECT_TRUE(retryable(failure(Kind::JobTimeout)));
  EXPECT_TRUE(retryable(errs::Plain("disk on fire")));
  // A plain error wrapping an unretryable record is itself retried.
  EXPECT_TRUE(retryable(errs::Wrapf("outer", failure(Kind::Auth))));
  for (Kind k : {Kind::Usage, Kind::Version, Kind::Auth, Kind::Permission, Kind::Timeout}) {
    EXPECT_FALSE(retryable(failure(k))) << static_cast<int>(k);
  }
}

TEST(Backoff, StaysInsideItsWindow) {
  const util::Duration base = 250ms;
  struct Case {
    int attempt;
    util::Duration lo, hi;  // [lo, hi)
  };
  // Each window starts at base / 2 = 125ms and is min(base * 2^attempt, 30s) wide: attempt 2 gives
  // 250ms * 4 = 1000ms, hence [125ms, 1125ms). Attempt 40 checks that the ceiling holds even where
  // the product, counted in nanoseconds, no longer fits 64 bits.
  const Case cases[] = {
      {0, 125ms, 375ms},
      {1, 125ms, 625ms},
      {2, 125ms, 1125ms},
      {7, 125ms, 30125ms},   // 250ms * 128 = 32s: the 30 s ceiling applies
      {40, 125ms, 30125ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    util::Duration min = util::Duration::max(), max = util::Duration::min();
    // A uniform draw misses a given quarter of the window with chance 0.75, so 2000 draws make a
    // chance failure of the spread checks below practically impossible.
    for (int i = 0; i < 2000; ++i) {
      util::Duration w = backoff(base, c.attempt);
      min = std::min(min, w);
      max = std::max(max, w);
    }
    EXPECT_GE(min, c.lo);
    EXPECT_LT(max, c.hi);
    // The draws spread over the window rather than sitting at one end.
    EXPECT_LT(min, c.lo + (c.hi - c.lo) / 4);
    EXPECT_GT(max, c.hi - (c.hi - c.lo) / 4);
  }
  // With a base of one tick the window [0, 1) holds only 0, and base / 2 rounds down to 0, so the
  // wait is exactly zero.
  EXPECT_EQ(backoff(util::Duration(1), 0), util::Duration(0));
}

TEST(WithRetry, RetriesOnlyRetryableFailures) {
  struct Case {
    std::string_view name;
    Kind kind;
    // The expected count: 3 is the whole allowance given to WithRetry, 1 means the first failure
    // was final.
    size_t attempts;
  };
  const Case cases[] = {
      {"runtime", Kind::Runtime, 3},       {"rate limited", Kind::RateLimited, 3},
      {"auth", Kind::Auth, 1},             {"permission", Kind::Permission, 1},
      {"usage", Kind::Usage, 1},           {"timeout", Kind::Timeout, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    // The message carries the attempt number, so the returned error shows which attempt it came
    // from.
    fake.answer = [&c](std::string_view, size_t n) {
      return Result<Response>(failure(c.kind, "attempt " + std::to_string(n)));
    };
    auto inv = Chain(fake.invoker(), {WithRetry(3, 1ms)});
    json::Object params{{"id", 7}};
    Result<Response> r = inv->Invoke(*Context::Background(), "a.b", &params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fake.calls.size(), c.attempts);
    // The last attempt's error comes back unchanged; every attempt sent the same params.
    EXPECT_EQ(r.error().msg, "attempt " + std::to_string(c.attempts));
    for (const auto& call : fake.calls) EXPECT_EQ(call.params, params);
  }
}

TEST(WithRetry, StopsAtTheFirstSuccess) {
  Fake fake;
  fake.answer = [](std::string_view, size_t n) {
    return n < 2 ? Result<Response>(failure(Kind::Runtime)) : Result<Response>(Response{{}, "", 200});
  };
  Result<Response> r = Chain(fake.invoker(), {WithRetry(3, 1ms)})->Invoke(*Context::Background(), "a.b", nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fake.calls.size(), 2u);
}

TEST(WithRetry, AnEndedContextCutsTheWaitShort) {
  Fake fake;
  fake.answer = [](std::string_view, size_t n) {
    return Result<Response>(failure(Kind::Runtime, "attempt " + std::to_string(n)));
  };
  // After the first failure the wait is at least base / 2 = 5s, so an Invoke that ends in under 3s
  // can only have been cut short by the cancel at about 100ms.
  auto inv = Chain(fake.invoker(), {WithRetry(3, 10s)});
  auto ctx = Context::Background()->WithCancel();
  std::thread interrupter([&] {
    std::this_thread::sleep_for(100ms);
    ctx->Cancel();
  });
  auto start = Clock::now();
  Result<Response> r = inv->Invoke(*ctx, "a.b", nullptr);
  auto took = Clock::now() - start;
  // Joined before the first ASSERT, which returns from the test when it fails; destroying a thread
  // that is still joinable would terminate the process.
  interrupter.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "attempt 1");
  EXPECT_EQ(fake.calls.size(), 1u);
  EXPECT_LT(took, 3s);
}

// The retry wrapper over the real transport: a 401 is tried once, a 429 three
// times with waits of at least base/2, a refused connection three times.
TEST(WithRetry, OverTheTransport) {
  LoopbackServer srv([](const httplib::Request& req, httplib::Response& res) {
    res.status = req.path == "/api/auth/fail" ? 401 : 429;
  });
  RESTOptions o;
  o.BaseURL = srv.URL();
  o.Timeout = 5s;
  auto inv = Chain(NewREST(o), {WithRetry(3, 250ms)});
  auto ctx = Context::Background();

  Result<Response> r = inv->Invoke(*ctx, "auth.fail", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Auth);
  EXPECT_EQ(srv.requests().size(), 1u);

  r = inv->Invoke(*ctx, "busy.now", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::RateLimited);
  EXPECT_EQ(r.error().msg, "HTTP 429 from busy.now");
  // seen[0] is the single 401 request, so seen[1] to seen[3] are the three 429 attempts, with a
  // wait of at least 250ms / 2 = 125ms between neighbours.
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_GE(seen[2].at - seen[1].at, 125ms);
  EXPECT_GE(seen[3].at - seen[2].at, 125ms);

  // Refused connections: counted below the retry wrapper.
  int attempts = 0;
  o.BaseURL = "http://127.0.0.1:" + std::to_string(testing::RefusedPort());
  auto rest = NewREST(o);
  // A refused connection leaves no request for a server to record, so this Invoker between retry
  // and transport does the counting.
  auto counted = std::make_shared<InvokerFunc>(
      [&attempts, rest](const Context& c, std::string_view action, const json::Object* p) {
        ++attempts;
        return rest->Invoke(c, action, p);
      });
  auto start = Clock::now();
  r = Chain(counted, {WithRetry(3, 250ms)})->Invoke(*ctx, "a.b", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "cannot reach " + o.BaseURL);
  EXPECT_EQ(attempts, 3);
  // Three attempts have two waits of at least 125ms each.
  EXPECT_GE(Clock::now() - start, 250ms);
}

// An action that changes data is not sent again after a failure the server
// may have acted on; only a request that never left, or a rate-limit refusal,
// is repeated.
TEST(WithRetry, ChangingActionsRepeatOnlyWhatTheServerCannotHaveActedOn) {
  struct Case {
    std::string_view name;
    std::string action;
    Error err;
    size_t attempts;
  };
  // The kind is Runtime as in the other failures; only the unsent flag tells WithRetry that the
  // server saw nothing.
  Error unsent = failure(Kind::Runtime, "cannot reach");
  unsent.unsent = true;
  const Case cases[] = {
      {"read after a server error", "r.list", failure(Kind::Runtime, "HTTP 500"), 3},
      {"write after a server error", "w.create", failure(Kind::Runtime, "HTTP 500"), 1},
      {"write after a cut answer", "w.create", failure(Kind::Runtime, "read response"), 1},
      {"write never sent", "w.create", unsent, 3},
      {"write refused for the rate limit", "w.create", failure(Kind::RateLimited, "HTTP 429"), 3},
      {"unknown action after a server error", "x.y", failure(Kind::Runtime, "HTTP 502"), 1},
  };
  // True for r.list alone. The unknown x.y therefore counts as an action that changes data and
  // gets one attempt after an HTTP 502.
  RepeatableFn reads = [](std::string_view action) { return action == "r.list"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    fake.answer = [&c](std::string_view, size_t) { return Result<Response>(c.err); };
    auto inv = Chain(fake.invoker(), {WithRetry(3, 1ms, reads)});
    Result<Response> r = inv->Invoke(*Context::Background(), c.action, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fake.calls.size(), c.attempts);
  }
}

// The test above sets unsent by hand; this one checks that the real transport sets it when nothing
// accepts the connection.
TEST(WithRetry, RefusedConnectionIsMarkedUnsent) {
  RESTOptions o;
  o.BaseURL = "http://127.0.0.1:" + std::to_string(testing::RefusedPort());
  o.Timeout = 5s;
  Result<Response> r = NewREST(o)->Invoke(*Context::Background(), "w.create", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().unsent);
}

// Captures a logger's lines.
class LogCapture {
 public:
  // open_memstream keeps the addresses of buf_ and len_ and updates them as the text grows, so the
  // object must not be copied or moved.
  LogCapture() : f_(open_memstream(&buf_, &len_)) {
    logger = std::make_shared<util::Logger>(f_, util::Level::Debug);
  }
  ~LogCapture() {
    // The stream is closed before the buffer is freed, since closing may still write to it.
    // Nothing may log through this logger afterwards.
    std::fclose(f_);
    std::free(buf_);
  }
  std::vector<std::string> lines() {
    // buf_ and len_ are up to date only after a flush and may change with the next write, so the
    // text is copied before it is split.
    std::fflush(f_);
    std::vector<std::string> out;
    std::string all(buf_, len_);
    for (size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(all.substr(start, nl - start));
    }
    return out;
  }
  std::shared_ptr<util::Logger> logger;

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  // Declared after buf_ and len_ so that their initializers run first; in the other order they
  // would overwrite what open_memstream stored.
  std::FILE* f_;
};

// The record after its time, with the elapsed milliseconds blanked out.
std::string afterLevel(const std::string& line) {
  // The + 1 skips the space, so the result starts at "level=". A field such as "ms=12" becomes
  // "ms=N" below, which makes records comparable between runs.
  std::string rest = line.substr(line.find(" level=") + 1);
  size_t ms = rest.find(" ms=");
  if (ms == std::string::npos) return rest;
  // When ms is the last field, end is npos and replace stops at the end of the string.
  size_t end = rest.find_first_not_of("0123456789", ms + 4);
  return rest.replace(ms + 4, end - (ms + 4), "N");
}

TEST(WithAudit, OneRecordPerCallHoweverManyAttempts) {
  LogCapture log;
  Fake fake;
  fake.answer = [](std::string_view action, size_t) {
    return action == "bad.one" ? Result<Response>(Error{Kind::Runtime, "server error", "E1"})
                               : Result<Response>(Response{});
  };
  // Audit stands outside retry, so it sees one call and one final result for the three attempts of
  // bad.one. In the other order each attempt would write a record of its own.
  auto inv = Chain(fake.invoker(), {WithAudit(log.logger), WithRetry(3, 1ms)});
  auto ctx = Context::Background();
  json::Object params{{"limit", 5}, {"id", "x"}};
  ASSERT_TRUE(inv->Invoke(*ctx, "good.one", &params).ok());
  ASSERT_FALSE(inv->Invoke(*ctx, "bad.one", nullptr).ok());
  EXPECT_EQ(fake.calls.size(), 4u);

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("time=20")) << lines[0];
  // The names come out as id, limit although limit was put in first, and neither value appears.
  EXPECT_EQ(afterLevel(lines[0]), R"(level=DEBUG msg="dispatch ok" action=good.one params="[id limit]" ms=N)");
  EXPECT_EQ(afterLevel(lines[1]),
            R"x(level=DEBUG msg="dispatch failed" action=bad.one params=[] ms=N err="server error (E1)")x");
}

TEST(WithAudit, CountsTheWaitsAndStaysQuietBelowItsThreshold) {
  LogCapture log;
  Fake fake;
  fake.answer = [](std::string_view, size_t) { return Result<Response>(failure(Kind::Runtime)); };
  auto inv = Chain(fake.invoker(), {WithAudit(log.logger), WithRetry(2, 100ms)});
  ASSERT_FALSE(inv->Invoke(*Context::Background(), "a.b", nullptr).ok());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  auto ms = std::stoi(lines[0].substr(lines[0].find(" ms=") + 4));
  // Two attempts have one wait of at least 100ms / 2 = 50ms, which shows that the timing covers
  // the waits as well as the attempts.
  EXPECT_GE(ms, 50);

  Fake quiet_fake;
  // Audit records are written at debug level, below this threshold. These two calls check only
  // that a quiet or null logger leaves the call itself working.
  auto quiet = std::make_shared<util::Logger>(stderr, util::Level::Warn);
  ASSERT_TRUE(Chain(quiet_fake.invoker(), {WithAudit(quiet)})->Invoke(*Context::Background(), "a.b", nullptr).ok());
  ASSERT_TRUE(Chain(quiet_fake.invoker(), {WithAudit(nullptr)})->Invoke(*Context::Background(), "a.b", nullptr).ok());
}

TEST(WithWorkspace, SelectsOnceBeforeTheFirstCall) {
  Fake fake;
  std::vector<std::string> warnings;
  auto inv = Chain(fake.invoker(), {WithWorkspace("acme", true, [&](std::string_view w) {
                     warnings.emplace_back(w);
                   })});
  auto ctx = Context::Background();
  json::Object params{{"limit", 1}};
  ASSERT_TRUE(inv->Invoke(*ctx, "monitor.assets.list", &params).ok());
  ASSERT_TRUE(inv->Invoke(*ctx, "monitor.assets.get", nullptr).ok());

  // Two calls from the client become three below the wrapper: the selection, list and get. The
  // second call finds the selection already made.
  ASSERT_EQ(fake.calls.size(), 3u);
  EXPECT_EQ(fake.calls[0].action, "sys.auth.setWorkspace");
  EXPECT_EQ(fake.calls[0].params, (json::Object{{"workspace", "acme"}}));
  EXPECT_EQ(fake.calls[1].action, "monitor.assets.list");
  EXPECT_EQ(fake.calls[1].params, params);
  EXPECT_EQ(fake.calls[2].action, "monitor.assets.get");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "selecting workspace \"acme\" changes the session, not just this command; the credential "
            "in use is a session identifier, so any other client sharing it is affected too");
}

TEST(WithWorkspace, PassesThroughWhenNothingToSelect) {
  // No workspace: never selects, never warns.
  Fake none;
  int warned = 0;
  auto inv = Chain(none.invoker(), {WithWorkspace("", true, [&](std::string_view) { ++warned; })});
  ASSERT_TRUE(inv->Invoke(*Context::Background(), "a.b", nullptr).ok());
  ASSERT_EQ(none.calls.size(), 1u);
  EXPECT_EQ(warned, 0);

  // An explicit selection is sent as it is and leaves the automatic one to run later.
  Fake expl;
  // Expected below: beta as given, then acme, then a.b. The caller's own selection does not count
  // as the automatic one, so the first ordinary call still switches to acme.
  inv = Chain(expl.invoker(), {WithWorkspace("acme", false, [&](std::string_view) { ++warned; })});
  json::Object other{{"workspace", "beta"}};
  ASSERT_TRUE(inv->Invoke(*Context::Background(), "sys.auth.setWorkspace", &other).ok());
  ASSERT_TRUE(inv->Invoke(*Context::Background(), "a.b", nullptr).ok());
  ASSERT_EQ(expl.calls.size(), 3u);
  EXPECT_EQ(expl.calls[0].params, other);
  EXPECT_EQ(expl.calls[1].params, (json::Object{{"workspace", "acme"}}));
  EXPECT_EQ(expl.calls[2].action, "a.b");
  EXPECT_EQ(warned, 0);  // not a session credential
}

TEST(WithWorkspace, AFailedSelectionFailsEveryLaterCall) {
  Fake fake;
  fake.answer = [](std::string_view action, size_t) {
    return action == "sys.auth.setWorkspace"
               ? Result<Response>(Error{Kind::Permission, "not yours", "Forbidden", "hint"})
               : Result<Response>(Response{});
  };
  auto inv = Chain(fake.invoker(), {WithWorkspace("acme", false, nullptr)});
  auto ctx = Context::Background();
  // One recorded call over two rounds shows that the second round returned the stored error: the
  // selection was not tried again and a.b was never sent.
  for (int i = 0; i < 2; ++i) {
    Result<Response> r = inv->Invoke(*ctx, "a.b", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Permission);
    EXPECT_EQ(r.error().text(), "not yours (Forbidden)");
  }
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].action, "sys.auth.setWorkspace");
}

TEST(WithWorkspace, ConcurrentFirstCallsShareOneSelection) {
  // Atomic because the next Invoker runs on several threads at once.
  std::atomic<int> selections{0}, calls{0};
  auto next = std::make_shared<InvokerFunc>([&](const Context&, std::string_view action, const json::Object*) {
    if (action == "sys.auth.setWorkspace") {
      ++selections;
      // Keeps the selection open so that the other threads can arrive while it is still running.
      std::this_thread::sleep_for(50ms);
    } else {
      ++calls;
    }
    return Result<Response>(Response{});
  });
  auto inv = Chain(next, {WithWorkspace("acme", false, nullptr)});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(inv->Invoke(*Context::Background(), "a.b", nullptr).ok()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(selections.load(), 1);
  EXPECT_EQ(calls.load(), 4);
}

// The runtime's chain over the real transport: the selection passes through
// audit and retry like any call.
TEST(Chain, RuntimeOrderOverTheTransport) {
  LoopbackServer srv([](const httplib::Request& req, httplib::Response& res) {
    // The selection gets an empty body and must still count as a success, or the call behind it
    // would fail.
    res.set_content(req.path == "/api/sys/auth/setWorkspace" ? "" : R"({"items":[]})", "application/json");
  });
  LogCapture log;
  RESTOptions o;
  o.BaseURL = srv.URL();
  o.Credential = {"sess", "session"};
  // WithWorkspace is outermost and sends its selection to the Invoker below it, which is why that
  // call gets an audit record too. A null WarnFn is accepted even with a session credential.
  auto inv = Chain(NewREST(o), {WithWorkspace("acme", true, nullptr), WithAudit(log.logger),
                                WithRetry(3, 250ms)});
  json::Object params{{"id", "a1"}};
  Result<Response> r = inv->Invoke(*Context::Background(), "monitor.assets.get", &params);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/sys/auth/setWorkspace");
  EXPECT_EQ(seen[0].body, R"({"workspace":"acme"})");
  EXPECT_EQ(seen[0].header("X-KWE-Session"), "sess");
  EXPECT_EQ(seen[1].path, "/api/monitor/assets/get");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("action=sys.auth.setWorkspace params=[workspace]"), std::string::npos);
  EXPECT_NE(lines[1].find("action=monitor.assets.get params=[id]"), std::string::npos);
}

}  // namespace
}  // namespace drova::transport
