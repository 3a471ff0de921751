/*
 * Runs Client::RunJob and readJob against scripted answers and checks what the client sent and
 * what it returned. FakeJob supplies the Invoker the client calls, recording each call's
 * parameters and times, and a test then compares that record with the JobResult. The script has to
 * be in place before the run starts, and the FakeJob has to outlive the client. Waits use the real
 * clock, so time checks leave slack. One test goes through the REST transport to a loopback server
 * instead, to see a request cut off in flight.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "client/client.h"
#include "transport/rest.h"
#include "testing/test_server.h"

namespace drova::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transport::Response;

// Runs during static initialization, ahead of the tests, so proxy settings in the environment do
// not reach the client code. Environment names are case-sensitive, hence both spellings.
const bool kNoProxy = [] {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  return true;
}();

// The two durations are text, as a manifest holds them. RunJob falls back on them when a test
// passes 0s for its interval or maximum wait.
manifest::Capability searchJob(std::string poll = "2s", std::string max_wait = "10m") {
  manifest::Capability c;
  c.ID = "discovery.search.run";
  c.Module = "discovery";
  c.Group = "search";
  c.Verb = "run";
  c.Action = "discovery.search.run";
  manifest::Param q;
  q.Name = "query";
  q.Type = "string";
  q.Required = true;
  c.Params.push_back(q);
  // The identifier is declared but not required: a start call can leave it out, and a poll that
  // carries it still names a declared parameter.
  manifest::Param id;
  id.Name = "jobId";
  id.Type = "string";
  c.Params.push_back(id);
  // Initialized by position, so the order matters: the kind, then the answer fields for
  // identifier, progress, completion and results, then the poll interval and the maximum wait.
  c.Execution = manifest::Execution{"job", "jobId", "progress", "done", "results", std::move(poll),
                                    std::move(max_wait)};
  return c;
}

// Gives a successful answer with an object as its data. Tests that need a failure put an Error
// into the script instead.
Response answer(json::Object obj) { return Response{json::Value(std::move(obj)), "", 200}; }

// A scripted job server behind the Invoker interface.
class FakeJob {
 public:
  struct Call {
    json::Object params;
    Clock::time_point start, end;
  };
  // answers[i] answers call i; the last one repeats.
  std::vector<Result<Response>> answers;
  std::vector<util::Duration> delays;  // how long call i takes; none when missing

  // The returned invoker keeps a plain pointer to this object, which therefore has to stay alive
  // for as long as the client may call it.
  std::shared_ptr<transport::Invoker> invoker() {
    return std::make_shared<transport::InvokerFunc>(
        [this](const Context& ctx, std::string_view, const json::Object* p) -> Result<Response> {
          auto start = Clock::now();
          size_t i;
          {
            // The index is taken and the slot filled under one lock, so call i always owns entry
            // i. Until the call finishes, its end equals its start.
            std::lock_guard<std::mutex> lock(mu_);
            i = calls_.size();
            calls_.push_back({*p, start, start});
          }
          // The lock is released before the delay, so calls() can be read while a call is still in
          // progress.
          if (i < delays.size()) ctx.Sleep(delays[i]);
          std::lock_guard<std::mutex> lock(mu_);
          calls_[i].end = Clock::now();
          // With two answers, calls 0, 1 and 2 receive answers 0, 1 and 1. The script needs at
          // least one entry, because size() - 1 wraps around on an empty vector.
          return answers[std::min(i, answers.size() - 1)];
        });
  }
  // Returns a copy made under the lock, so a test can inspect it without holding up later calls.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

// Both refusals, a capability that is no job and parameters that fail validation, have to come
// before the first request. The empty call list at the end proves it for all three runs.
TEST(RunJob, RefusesWhatIsNotAJob) {
  manifest::Manifest man;
  FakeJob fake;
  fake.answers = {answer({})};
  auto cli = New(fake.invoker(), man);
  auto ctx = Context::Background();
  for (bool has_execution : {false, true}) {
    manifest::Capability cap = searchJob();
    if (has_execution) {
      cap.Execution->Kind = "Job";  // the kind compares exactly
    } else {
      cap.Execution.reset();
    }
    JobResult r = cli->RunJob(*ctx, {{"query", "x"}}, 0s, 0s, nullptr, cap);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->kind, Kind::Runtime);
    EXPECT_EQ(r.Err->msg, "discovery.search.run is not a job capability");
    EXPECT_FALSE(r.Data.has_value());
  }
  JobResult invalid = cli->RunJob(*ctx, {}, 0s, 0s, nullptr, searchJob());
  ASSERT_TRUE(invalid.Err.has_value());
  EXPECT_EQ(invalid.Err->msg, "--query is required");
  EXPECT_TRUE(fake.calls().empty());
}

// A start answer that already says done ends the run without waiting for a tick, so the 2s
// manifest interval costs nothing here. The callback still sees that one status, and Data is the
// whole answer, not just its results field.
TEST(RunJob, DoneAtOnceMakesOneCall) {
  manifest::Manifest man;
  FakeJob fake;
  fake.answers = {answer({{"jobId", "j1"}, {"done", true}, {"progress", 100}, {"results", json::Array{1}}})};
  std::vector<JobStatus> seen;
  JobResult r = New(fake.invoker(), man)->RunJob(*Context::Background(), {{"query", "x"}}, 0s, 0s,
                                                [&](const JobStatus& s) { seen.push_back(s); }, searchJob());
  EXPECT_FALSE(r.Err.has_value());
  ASSERT_TRUE(r.Data.has_value());
  EXPECT_EQ(*r.Data->find("results"), json::Value(json::Array{1}));
  EXPECT_EQ(fake.calls().size(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Done);
  EXPECT_EQ(seen[0].ID, "j1");
  EXPECT_EQ(seen[0].Progress, 100);
}

// The number 7 from the start answer goes into the polls as the text "7", replacing the caller's
// "old", while the start call itself still sends "old". The second answer's done is the string
// "yes", which is not the boolean true, so a third call follows.
TEST(RunJob, PollsWithTheIdentifierAsText) {
  manifest::Manifest man;
  FakeJob fake;
  fake.answers = {
      answer({{"jobId", 7}, {"progress", 0}, {"done", false}}),
      // A later answer naming another id does not change the poll parameters.
      answer({{"jobId", 8}, {"progress", 40.5}, {"done", "yes"}}),
      answer({{"jobId", 7}, {"progress", 100}, {"done", true}, {"results", json::Array{"a"}}}),
  };
  std::vector<double> progress;
  JobResult r = New(fake.invoker(), man)
                    ->RunJob(*Context::Background(), {{"query", "x"}, {"jobId", "old"}}, 20ms, 5s,
                             [&](const JobStatus& s) { progress.push_back(s.Progress); }, searchJob());
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(*r.Data->find("results"), json::Value(json::Array{"a"}));
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].params, (json::Object{{"query", "x"}, {"jobId", "old"}}));
  EXPECT_EQ(calls[1].params, (json::Object{{"query", "x"}, {"jobId", "7"}}));
  EXPECT_EQ(calls[2].params, calls[1].params);
  EXPECT_EQ(progress, (std::vector<double>{0, 40.5, 100}));
  // The bound is 5 ms below the 20 ms interval, as tolerance for timing.
  EXPECT_GE(calls[1].start - calls[0].end, 15ms);
}

// With no identifier in the start answer there is nothing to add, so the poll sends the start
// parameters again. A missing done field counts as not finished.
TEST(RunJob, WithoutAnIdentifierThePollsRepeatTheParameters) {
  manifest::Manifest man;
  FakeJob fake;
  fake.answers = {answer({{"progress", 10}}), answer({{"done", true}})};
  JobResult r = New(fake.invoker(), man)->RunJob(*Context::Background(), {{"query", "x"}}, 10ms, 5s,
                                                nullptr, searchJob());
  EXPECT_FALSE(r.Err.has_value());
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].params, (json::Object{{"query", "x"}}));
}

TEST(RunJob, WaitRunsOut) {
  manifest::Manifest man;
  auto ctx = Context::Background();

  // Partial results: the last answer comes back with the error.
  FakeJob slow;
  slow.answers = {answer({{"jobId", "j"}, {"progress", 1}}), answer({{"jobId", "j"}, {"progress", 2}})};
  JobResult r = New(slow.invoker(), man)->RunJob(*ctx, {{"query", "x"}}, 20ms, 150ms, nullptr, searchJob());
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind, Kind::JobTimeout);
  EXPECT_EQ(r.Err->exitCode(), 7);
  EXPECT_EQ(r.Err->msg, "job did not finish within 150ms; returning partial results");
  ASSERT_TRUE(r.Data.has_value());
  EXPECT_EQ(*r.Data->find("progress"), json::Value(2));
  // Ticks at 20, 40, 60 ms and so on would allow about seven polls within 150 ms. Asking for three
  // calls in total leaves room for a slow machine.
  EXPECT_GE(slow.calls().size(), 3u);

  // An empty start answer leaves nothing to return.
  FakeJob empty;
  // The call succeeds but carries no data, so the message loses its partial results ending and
  // Data stays unset.
  empty.answers = {Response{std::nullopt, "", 200}};
  r = New(empty.invoker(), man)->RunJob(*ctx, {{"query", "x"}}, 20ms, 100ms, nullptr, searchJob());
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->msg, "job did not finish within 100ms");
  EXPECT_FALSE(r.Data.has_value());
}

TEST(RunJob, AnInterruptBetweenPollsEndsTheWait) {
  manifest::Manifest man;
  FakeJob fake;
  fake.answers = {answer({{"jobId", "j"}})};
  auto ctx = Context::Background()->WithCancel();
  std::thread interrupter([&] {
    std::this_thread::sleep_for(100ms);
    ctx->Cancel();
  });
  // The manifest's 2s interval and 10m wait apply.
  auto start = Clock::now();
  JobResult r = New(fake.invoker(), man)->RunJob(*ctx, {{"query", "x"}}, 0s, 0s, nullptr, searchJob());
  // Joined before the first ASSERT, since an ASSERT returns from the test on failure and
  // destroying a thread that is still joinable terminates the program.
  interrupter.join();
  // The first poll would be due after 2s, so ending within 1.5s shows that the cancel at 100 ms
  // cut the interval short. The single recorded call below confirms it.
  EXPECT_LT(Clock::now() - start, 1500ms);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind, Kind::JobTimeout);
  // The message names the maximum wait that was in force, not the time that passed before the
  // interrupt.
  EXPECT_EQ(r.Err->msg, "job did not finish within 10m0s; returning partial results");
  EXPECT_EQ(fake.calls().size(), 1u);

  // Without manifest settings the defaults are 2s and 10m.
  FakeJob bare;
  // An object without fields is still data, so this run does report partial results, unlike an
  // answer with no data at all.
  bare.answers = {answer({})};
  // The text "soon" is no duration, so the default of 10m takes its place instead of causing an
  // error.
  manifest::Capability cap = searchJob("", "soon");
  auto ctx2 = Context::Background()->WithCancel();
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    ctx2->Cancel();
  });
  r = New(bare.invoker(), man)->RunJob(*ctx2, {{"query", "x"}}, 0s, 0s, nullptr, cap);
  later.join();
  EXPECT_EQ(r.Err->msg, "job did not finish within 10m0s; returning partial results");
}

// A failed poll ends the run at once with the error's own kind, not JobTimeout. The data is that
// of the last successful answer, progress 6 and not 5.
TEST(RunJob, AFailedPollReturnsThePreviousAnswer) {
  manifest::Manifest man;
  FakeJob fake;
  fake.answers = {answer({{"jobId", "j"}, {"progress", 5}}), answer({{"jobId", "j"}, {"progress", 6}}),
                  Result<Response>(Error{Kind::RateLimited, "HTTP 429 from discovery.search.run"})};
  JobResult r = New(fake.invoker(), man)->RunJob(*Context::Background(), {{"query", "x"}}, 10ms, 5s,
                                                nullptr, searchJob());
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind, Kind::RateLimited);
  ASSERT_TRUE(r.Data.has_value());
  EXPECT_EQ(*r.Data->find("progress"), json::Value(6));

  // A failed start returns no data.
  FakeJob down;
  down.answers = {Result<Response>(Error{Kind::Auth, "HTTP 401 from discovery.search.run"})};
  r = New(down.invoker(), man)->RunJob(*Context::Background(), {{"query", "x"}}, 10ms, 5s, nullptr, searchJob());
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind, Kind::Auth);
  EXPECT_FALSE(r.Data.has_value());
}

TEST(RunJob, ASlowPollKeepsOneMissedTick) {
  manifest::Manifest man;
  FakeJob fake;
  fake.answers = {answer({{"jobId", "j"}})};
  // The first poll (at 200 ms) takes 700 ms: the ticks at 400, 600 and 800 ms
  // fall due meanwhile. One of them is kept, so the second poll follows at
  // once; the others are dropped, so the third waits for the tick at 1000 ms.
  fake.delays = {0ms, 700ms};
  JobResult r = New(fake.invoker(), man)
                    ->RunJob(*Context::Background(), {{"query", "x"}}, 200ms, 1100ms, nullptr, searchJob());
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind, Kind::JobTimeout);
  auto calls = fake.calls();
  // The calls begin at about 0, 200, 900 and 1000 ms, and the wait of 1100 ms ends the run before
  // a fifth.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_LT(calls[2].start - calls[1].end, 50ms);
  // The gap is about 100 ms, from the end of the slow poll at 900 ms to the tick at 1000 ms. Were
  // two missed ticks kept, it would be close to zero.
  EXPECT_GT(calls[3].start - calls[1].end, 50ms);
}

// The maximum wait running out while a poll is in flight aborts that request,
// which the transport reports as a request timeout; the previous answer comes back.
TEST(RunJob, WaitEndingDuringAPollOverTheTransport) {
  // The handler needs the server, which does not exist yet when the lambda is written. It goes
  // through this pointer, which is set before the client sends anything.
  transport::testing::LoopbackServer* self = nullptr;
  int calls = 0;
  transport::testing::LoopbackServer srv([&](const httplib::Request&, httplib::Response& res) {
    // The start request is answered at once; the first poll is held for 3s, far beyond the 300 ms
    // wait.
    if (++calls > 1) self->Pause(3s);
    res.set_content(R"({"jobId":"j9","progress":10,"done":false})", "application/json");
  });
  self = &srv;
  transport::RESTOptions o;
  o.BaseURL = srv.URL();
  // Much longer than the job's wait, so it is the wait that ends the request. The error text still
  // quotes these 30s.
  o.Timeout = 30s;
  manifest::Manifest man;
  auto start = Clock::now();
  JobResult r = New(transport::NewREST(o), man)
                    ->RunJob(*Context::Background(), {{"query", "x"}}, 50ms, 300ms, nullptr, searchJob());
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind, Kind::Timeout);
  EXPECT_EQ(r.Err->msg, "request timed out after 30s");
  ASSERT_TRUE(r.Data.has_value());
  EXPECT_EQ(*r.Data->find("jobId"), json::Value("j9"));
  auto seen = srv.requests();
  // The server has recorded the aborted poll too, so its body can be checked for the identifier.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, R"({"jobId":"j9","query":"x"})");
}

// A numeric identifier is turned into text, but progress has to be a number and done a boolean:
// "50" reads as 0 and 1 as false.
TEST(ReadJob, TakesEachFieldOnlyInItsType) {
  manifest::Capability cap = searchJob();
  JobStatus st = readJob(json::Value(json::Object{{"jobId", 42}, {"progress", "50"}, {"done", 1}}), cap);
  EXPECT_EQ(st.ID, "42");
  EXPECT_EQ(st.Progress, 0);
  EXPECT_FALSE(st.Done);

  st = readJob(json::Value(json::Object{{"progress", 150}, {"done", true}}), cap);
  EXPECT_EQ(st.ID, "");
  EXPECT_EQ(st.Progress, 150);  // not clamped
  EXPECT_TRUE(st.Done);

  // An answer that is not an object has no fields to read, yet it is kept whole in Data.
  st = readJob(json::Value(json::Array{1}), cap);
  EXPECT_EQ(st.ID, "");
  EXPECT_EQ(st.Data, json::Value(json::Array{1}));

  cap.Execution->IDField = "";
  st = readJob(json::Value(json::Object{{"", "x"}}), cap);
  EXPECT_EQ(st.ID, "");
}

}  // namespace
}  // namespace drova::client
