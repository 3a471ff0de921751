// Generated capability commands end to end: what they send, what they refuse to
// send, how they render, fan out and poll jobs.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <regex>

#include "e2e/harness.h"
#include "e2e/harness_recorder.h"

namespace drova::e2e {
namespace {

using namespace std::chrono_literals;

// A program run against a recorder, with the server given by flag.
struct Fixture {
  // Files and recorded requests last as long as the fixture. Several run calls in one test
  // therefore share one home folder and one growing request log.
  TempDir home;
  Recorder server;

  // Places --server ahead of the caller's arguments, so args may still begin with a root flag such
  // as -v. The input becomes stdin. Tests that need a terminal, an environment, a working
  // directory or a signal fill a RunOptions themselves.
  RunResult run(std::vector<std::string> args, std::string input = "") {
    RunOptions o;
    o.args = {"--server", server.url()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.input = std::move(input);
    return Exec(home, o);
  }
};

// Compares the exact JSON body and path that reach the recorder. The expected bodies fix the types
// as well: --limit 12abc must arrive as the number 12, and 2.5e1x as 25, not as strings.
TEST(CapabilitySend, ArgumentsAsTheServerReceivesThem) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string action;
    std::string body;
  };
  Fixture f;
  // The content ends in a newline on purpose: the companion case expects "from-file\n" in the
  // body, so trimming the file's text would fail it. Only the path around it is padded with spaces
  // there.
  std::string file = f.home.write("id.txt", "from-file\n");
  const Case cases[] = {
      {"default limit sent as a number", {"monitor", "assets", "list"}, "monitor.assets.getMany",
       R"({"limit":50})"},
      {"integer read from the start of the text", {"monitor", "assets", "list", "--limit", "12abc"},
       "monitor.assets.getMany", R"({"limit":12})"},
      {"JSON parameter decoded", {"monitor", "assets", "list", "--query", R"({"status":"active"})"},
       "monitor.assets.getMany", R"({"limit":50,"query":{"status":"active"}})"},
      {"any JSON value for an object parameter", {"monitor", "assets", "list", "--query", "5"},
       "monitor.assets.getMany", R"({"limit":50,"query":5})"},
      {"boolean only when given", {"monitor", "assets", "get", "--id", "a1"}, "monitor.assets.getOne",
       R"({"id":"a1"})"},
      {"explicit false sent",
       {"monitor", "assets", "get", "--id", "a1", "--with-detections=false"}, "monitor.assets.getOne",
       R"({"id":"a1","withDetections":false})"},
      {"file companion byte for byte, trimmed path",
       {"monitor", "assets", "get", "--id-file", "  " + file + " "}, "monitor.assets.getOne",
       R"({"id":"from-file\n"})"},
      {"empty value is given", {"monitor", "incidents", "stats", "--since="},
       "monitor.incidents.getStats", R"({"since":""})"},
      {"write capability with --yes",
       {"monitor", "assets", "create", "--yes", "--request-body", R"({"name":"x"})"},
       "monitor.assets.create", R"({"requestBody":{"name":"x"}})"},
      {"number parameter", {"discovery", "run", "list", "--limit", "2.5e1x"},
       "discovery.discovery.getMany", R"({"limit":25})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all cases and its log is not cleared, so a case is judged by how
    // far the log grew during its own run.
    size_t before = f.server.requests().size();
    RunResult r = f.run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    auto reqs = f.server.requests();
    // Stops the test on a mismatch, because back() below needs a non-empty list and must refer to
    // this case's request. Exactly one more entry also rules out retries and repeated calls.
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().body, c.body);
    std::string path = "/api/" + c.action;
    // Rewrites only what follows the five characters of "/api/", turning monitor.assets.getMany
    // into /api/monitor/assets/getMany.
    std::replace(path.begin() + 5, path.end(), '.', '/');
    EXPECT_EQ(reqs.back().path, path);
    EXPECT_EQ(reqs.back().headers["content-type"], "application/json");
  }
}

// Each case pins the exit code, an empty stdout and the complete stderr, hints included. A change
// to a message in the program needs the same change in this table.
TEST(CapabilityRefuse, FailuresBeforeAnythingIsSent) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int code;
    std::string err;
    // Defaults to empty so that the other rows can leave it out; the configuration row is the one
    // that sets it, with a timeout that is refused.
    std::map<std::string, std::string> env = {};
  };
  const Case cases[] = {
      {"confirmation gate", {"discovery", "flow", "delete", "--id", "f1"}, 2,
       "drova: drova discovery flow delete is a destructive capability\n"
       "  hint: re-run with --yes to confirm\n"},
      {"write without --yes", {"monitor", "assets", "create", "--request-body", "{}"}, 2,
       "drova: drova monitor assets create is a write capability\n"
       "  hint: re-run with --yes to confirm\n"},
      {"not an integer", {"monitor", "assets", "list", "--limit", "abc"}, 2,
       "drova: --limit expects an integer, got \"abc\"\n"},
      {"empty integer", {"monitor", "assets", "list", "--limit", ""}, 2,
       "drova: --limit expects an integer, got \"\"\n"},
      {"integer out of range", {"monitor", "assets", "list", "--limit", "9223372036854775808"}, 2,
       "drova: --limit expects an integer, got \"9223372036854775808\"\n"},
      {"not a number", {"discovery", "run", "list", "--limit", "x"}, 2,
       "drova: --limit expects a number, got \"x\"\n"},
      {"not JSON", {"monitor", "assets", "list", "--query", "{"}, 2,
       "drova: --query expects JSON, got \"{\"\n  hint: example: --query '{\"status\":\"active\"}'\n"},
      {"value and file", {"monitor", "assets", "get", "--id", "a", "--id-file", "x"}, 2,
       "drova: --id and --id-file are mutually exclusive\n"},
      {"two stdin parameters",
       {"discovery", "run", "findings", "--discovery-id", "-", "--category", " - "}, 2,
       "drova: only one parameter can read stdin, got discoveryId, category\n"},
      {"required missing", {"monitor", "assets", "get"}, 2,
       "drova: --id is required\n  hint: see `drova monitor assets get --help`\n"},
      {"out of bounds", {"monitor", "assets", "list", "--limit", "501"}, 2,
       "drova: --limit must be <= 500\n"},
      {"enumeration", {"discovery", "schedule", "create", "--character-id", "c", "--frequency",
                       "HOURLY"}, 2,
       "drova: --frequency must be one of: ONCE, DAILY, WEEKLY, MONTHLY\n"},
      {"unknown output format", {"monitor", "assets", "list", "-o", "xml"}, 2,
       "drova: unknown output format \"xml\"; available: csv, json, ndjson, plain, table, "
       "template, tsv, yaml\n"},
      {"bad max-wait on the job path", {"intel", "search", "run", "--query", "q", "--wait",
                                        "--max-wait", "soon"}, 2,
       "drova: invalid --max-wait \"soon\"\n"},
      {"stray argument", {"monitor", "assets", "list", "extra"}, 2,
       "drova: unknown command \"extra\" for \"drova monitor assets list\"\n"
       "  hint: see `drova monitor assets list --help`\n"},
      {"configuration", {"monitor", "assets", "list"}, 2, "drova: configuration\n",
       {{"DROVA_TIMEOUT", "10"}}},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Options are filled in here because Fixture::run cannot pass an environment.
    RunOptions o;
    o.args = {"--server", f.server.url()};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    o.env = c.env;
    RunResult r = Exec(f.home, o);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // One check after the loop covers the whole table, since requests from any earlier case would
  // still be in the log. It does not say which case sent something.
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(CapabilityRefuse, UnreadableFileNamesThePath) {
  Fixture f;
  RunResult r = f.run({"monitor", "assets", "get", "--id-file", f.home.path() + "/nope"});
  EXPECT_EQ(r.code, 2);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this prefix. The system's own wording of the failure is left open; only
  // the prefix and the path are required.
  EXPECT_EQ(r.err.rfind("drova: --id-file: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(f.home.path() + "/nope"), std::string::npos);
  EXPECT_TRUE(f.server.requests().empty());
}

// Both failures here exit with 1, unlike the refusals above that exit with 2: in the first the
// server answers with an error, in the second the answer arrives and cannot be rendered.
TEST(CapabilityFail, ServerAndRenderingFailures) {
  Fixture f;
  f.server.on("monitor.incidents.getOne",
              Canned{404, R"({"error":{"code":"ERR_NOT_FOUND","message":"no incident i9"}})"});
  RunResult r = f.run({"monitor", "incidents", "get", "--id", "i9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "drova: no incident i9 (ERR_NOT_FOUND)\n");

  // A template format without a template fails while rendering, after the call.
  r = f.run({"monitor", "incidents", "stats", "-o", "template"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "drova: render output\n");
}

// The same answer is printed twice with no -o given, so the format follows from whether stdout is
// a terminal. JSON keeps the unlisted key "extra" and sorts the keys; the table shows five columns
// and drops it.
TEST(CapabilityOutput, TableOnATerminalJsonOnAPipe) {
  Fixture f;
  f.server.on("monitor.assets.getMany",
              Canned{200, R"([{"_id":"a1","name":"web","type":"host","status":"up","org":"o",
                              "extra":1}])"});
  RunResult piped = f.run({"monitor", "assets", "list"});
  EXPECT_EQ(piped.code, 0);
  EXPECT_EQ(piped.out,
            "[\n  {\n    \"_id\": \"a1\",\n    \"extra\": 1,\n    \"name\": \"web\",\n"
            "    \"org\": \"o\",\n    \"status\": \"up\",\n    \"type\": \"host\"\n  }\n]\n");
  RunOptions o;
  o.args = {"--server", f.server.url(), "monitor", "assets", "list"};
  // Only stdout becomes a terminal here, which is enough to switch the default format to a table.
  o.outTty = true;
  RunResult tty = Exec(f.home, o);
  EXPECT_EQ(tty.code, 0);
  EXPECT_EQ(tty.out,
            "_ID  NAME  TYPE  STATUS  ORG\n"
            "a1   web   host  up      o\n");
}

TEST(CapabilityOutput, VerboseWritesOneRecordPerCall) {
  Fixture f;
  RunResult r = f.run({"-v", "monitor", "assets", "list", "--limit", "3"});
  EXPECT_EQ(r.code, 0);
  // The pattern has to match all of stderr, because regex_match does not search. A second record,
  // or any other text around the record, would fail the test. The record names the parameter but
  // not its value 3.
  std::regex record(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=DEBUG msg="dispatch ok" )"
      R"(action=monitor\.assets\.getMany params=\[limit\] ms=\d+\n)");
  EXPECT_TRUE(std::regex_match(r.err, record)) << r.err;
  EXPECT_EQ(f.run({"monitor", "assets", "list"}).err, "");
}

// Five lines of input carry a value or a comment, one is blank, and three calls result: spaces
// around D2 and quotes around D3 are removed, the comment and the blank line are skipped, and the
// final D1 with its carriage return counts as a repeat.
TEST(FanOut, EachDistinctValueOnceAndFailuresCounted) {
  Fixture f;
  f.server.on("discovery.discovery.getFindingsForRun", [](const Recorded& r) {
    if (r.body.find("\"D2\"") != std::string::npos) {
      // Not retryable, so it is sent once.
      return Canned{403, R"({"error":{"code":"Forbidden","message":"no run D2"}})"};
    }
    // Builds a hash from the value in the request. The key discoveryId starts with a small d, so
    // the first quote followed by a capital D opens the value; two characters further on is its
    // digit, and "D1" gives h1.
    return Canned{200, R"({"rows":[{"hash":"h)" + r.body.substr(r.body.find("\"D") + 2, 1) +
                           R"("}]})"};
  });
  RunResult r = f.run({"discovery", "run", "findings", "--discovery-id", "-", "-o", "ndjson",
                       "--fields", "hash"},
                      "D1\n  D2 \n# comment\n\n\"D3\"\nD1\r\n");
  // A failed value does not stop the rest: D3 is still called and its row printed, and the failure
  // shows up in the exit code and the closing count.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"hash\":\"h1\"}\n{\"hash\":\"h3\"}\n");
  EXPECT_EQ(r.err,
            "[1/3] discoveryId=D1\n[2/3] discoveryId=D2\n  failed: no run D2 (Forbidden)\n"
            "[3/3] discoveryId=D3\ndrova: 1 of 3 piped calls failed\n");
  // Three requests for three distinct values show both that the repeated D1 was not sent again and
  // that the 403 for D2 was not retried.
  EXPECT_EQ(f.server.bodies("discovery.discovery.getFindingsForRun").size(), 3u);
}

// Covers the two ways a piped parameter can have nothing to read: input made up of blank lines and
// a comment, and a stdin that is a terminal. Both exit with 2 before any request.
TEST(FanOut, NothingToDo) {
  Fixture f;
  RunResult r = f.run({"discovery", "run", "findings", "--discovery-id", "-"}, "\n# x\n  \n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "drova: no values on stdin for --discovery-id\n");

  RunOptions o;
  o.args = {"--server", f.server.url(), "discovery", "run", "findings", "--discovery-id", "-"};
  o.in = Stream::Tty;
  r = Exec(f.home, o);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "drova: --discovery-id - reads values from stdin, but stdin is a terminal\n"
            "  hint: pipe values in, e.g. `… -o ndjson | drova stat extract --field value | "
            "drova discovery run findings --discovery-id -`\n");
  EXPECT_TRUE(f.server.requests().empty());
}

// A job that reports 0, 50 and then 100 percent and its results.
void jobServer(Recorder& server, bool finishes) {
  // The handler outlives this function, so the counter is held by a shared pointer that copies of
  // the handler have in common. It counts polls for the whole life of the server and does not
  // restart with a new job.
  auto polls = std::make_shared<int>(0);
  server.on("intel.search.run", [polls, finishes](const Recorded& r) {
    // A request without an "id" key starts the job; one that carries the key is a poll. The start
    // answer leaves the counter alone.
    if (r.body.find("\"id\"") == std::string::npos) {
      return Canned{200, R"({"id":"J1","progress":0,"done":false,"results":[{"value":"s"}]})"};
    }
    int n = ++*polls;
    // The first poll makes n 1 and reports 50 percent, the second makes it 2 and finishes. With
    // finishes false the job stays at 50 percent for good, so a run that waits must end by its
    // time limit or by a signal.
    if (finishes && n >= 2) {
      return Canned{200, R"({"id":"J1","progress":100,"done":true,"results":[{"value":"a"}]})"};
    }
    return Canned{200, R"({"id":"J1","progress":50,"done":false,"results":[{"value":"p"}]})"};
  });
}

TEST(Job, ProgressBarOnATerminalOnly) {
  Fixture f;
  jobServer(f.server, true);
  RunOptions o;
  // --progress is given without --wait, and the job is still followed to its end, as the three
  // request bodies below show.
  o.args = {"--server", f.server.url(), "intel", "search", "run", "--query", "q", "--progress",
            "-o", "ndjson"};
  o.errTty = true;
  RunResult tty = Exec(f.home, o);
  EXPECT_EQ(tty.code, 0) << tty.err;
  EXPECT_EQ(tty.out, "{\"value\":\"a\"}\n");
  // Rebuilds the expected bar of 20 cells, so 50 percent fills 10 of them and 100 percent all 20.
  auto bar = [](int filled) {
    std::string s;
    for (int i = 0; i < 20; ++i) s += i < filled ? "█" : "░";
    return s;
  };
  // Each update begins with a carriage return and overwrites the one before; the line feed comes
  // once, after the last. The percentage is padded to three places behind one space, which keeps
  // the line the same length from 0% to 100%.
  EXPECT_EQ(tty.err, "\r" + bar(0) + "   0%\r" + bar(10) + "  50%\r" + bar(20) + " 100%\n");
  auto bodies = f.server.bodies("intel.search.run");
  // Counts the start and two polls, and stops here if that is wrong because the next check indexes
  // the list.
  ASSERT_EQ(bodies.size(), 3u);
  // A poll repeats the arguments with the job's id.
  EXPECT_EQ(bodies[1], R"({"id":"J1","limit":100,"query":"q"})");

  // Runs again on the same recorder, whose counter already stands at 2. The first poll of this job
  // makes it 3 and is answered as done, which is enough to show that no bar is written to a stderr
  // that is not a terminal.
  o.errTty = false;
  RunResult piped = Exec(f.home, o);
  EXPECT_EQ(piped.code, 0);
  EXPECT_EQ(piped.err, "");
}

TEST(Job, BarLineEndsBeforeTheResultsOnOneScreen) {
  Fixture f;
  jobServer(f.server, false);
  RunOptions o;
  o.args = {"--server", f.server.url(), "intel", "search", "run", "--query", "q", "--progress",
            "--max-wait", "3s", "-o", "ndjson"};
  // Puts both streams on one terminal, so r.out holds the bar, the results and the messages in the
  // order they appeared. Two separate captures could not show that order.
  o.sharedTty = true;
  RunResult r = Exec(f.home, o);
  EXPECT_EQ(r.code, 7);
  std::string half;
  for (int i = 0; i < 20; ++i) half += i < 10 ? "█" : "░";
  // The bar, its line ended, then the partial results and the warning.
  EXPECT_EQ(r.out.substr(r.out.find("\r" + half)),
            "\r" + half + "  50%\n{\"value\":\"p\"}\n"
            "warning: job did not finish within 3s; returning partial results\n"
            "drova: job did not finish within 3s; returning partial results\n");
}

TEST(Job, StartedOnlyWithoutWait) {
  Fixture f;
  jobServer(f.server, true);
  // The unusable --max-wait goes unnoticed because nothing waits here; together with --wait such a
  // value is refused, as in the table of refusals. The results of the start answer are not
  // printed.
  RunResult r = f.run({"intel", "search", "run", "--query", "q", "--max-wait", "bogus", "-o",
                       "json", "--items", "id"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "job started; re-run with --wait, or pass --id J1 to resume\n");
  EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(Job, RunsOutOfTimeWithPartialResults) {
  Fixture f;
  jobServer(f.server, false);
  // Exit code 7 stands for a job that ran out of time. The partial results still go to stdout, so
  // a pipe receives them while both messages stay on stderr.
  RunResult r = f.run({"intel", "search", "run", "--query", "q", "--wait", "--max-wait", "1s",
                       "-o", "ndjson"});
  EXPECT_EQ(r.code, 7);
  // The first poll would fall due after the maximum wait: the start answer is
  // what there is.
  EXPECT_EQ(r.out, "{\"value\":\"s\"}\n");
  EXPECT_EQ(r.err,
            "warning: job did not finish within 1s; returning partial results\n"
            "drova: job did not finish within 1s; returning partial results\n");
}

TEST(Job, PollFailureWarnsWithTheWholeErrorText) {
  Fixture f;
  // The start succeeds and the poll comes back with status 200 but an error in its body. That must
  // count as a failure, exit with 5, and still leave the rows of the start answer on stdout.
  f.server.on("intel.search.run", [](const Recorded& r) {
    if (r.body.find("\"id\"") == std::string::npos) {
      return Canned{200, R"({"id":"J1","progress":0,"done":false,"results":[{"value":"s"}]})"};
    }
    return Canned{200, R"({"error":{"code":"Forbidden","message":"nope"}})"};
  });
  RunResult r = f.run({"intel", "search", "run", "--query", "q", "--wait", "-o", "ndjson"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "{\"value\":\"s\"}\n");
  EXPECT_EQ(r.err,
            "warning: nope (Forbidden)\n"
            "drova: nope (Forbidden)\n"
            "  hint: your account lacks the permission this capability requires\n");
}

TEST(Interrupt, ReportedWhereverItComes) {
  struct Case {
    std::string_view name;
    std::function<void(Recorder&)> setup;
    std::vector<std::string> args;
    std::chrono::milliseconds after;
    int signal;
    // The code is 128 plus the signal's number: 130 for SIGINT, which is 2, and 143 for SIGTERM,
    // which is 15.
    int want_code;
    std::string want_out, want_err;
  };
  // The signal comes after 1200 ms. Answers delayed by 4000 ms are still outstanding then, while
  // the 503 is sent after 600 ms, so that the program has already been told to try again.
  const Case cases[] = {
      {"during a slow request",
       [](Recorder& s) { s.on("monitor.incidents.getStats", Canned{200, "{}", "application/json", 4000}); },
       {"monitor", "incidents", "stats"}, 1200ms, SIGINT, 130, "", "drova: interrupted\n"},
      {"a termination request during a slow request",
       [](Recorder& s) { s.on("monitor.incidents.getStats", Canned{200, "{}", "application/json", 4000}); },
       {"monitor", "incidents", "stats"}, 1200ms, SIGTERM, 143, "", "drova: interrupted\n"},
      {"while waiting to retry",
       [](Recorder& s) { s.on("monitor.incidents.getStats", Canned{503, "", "application/json", 600}); },
       {"monitor", "incidents", "stats"}, 1200ms, SIGINT, 130, "", "drova: interrupted\n"},
      {"between the polls of a job, with the way to resume it",
       [](Recorder& s) { jobServer(s, false); },
       {"intel", "search", "run", "--query", "two words", "--wait", "-o", "ndjson"}, 1200ms, SIGINT,
       130, "{\"value\":\"s\"}\n",
       "warning: interrupted\ndrova: interrupted\n"
       "  hint: resume job J1 with `drova intel search run --query 'two words' --id J1 --wait`\n"},
      {"in the server check, which stops",
       [](Recorder& s) { s.on("monitor.assets.getMany", Canned{200, "{}", "application/json", 4000}); },
       {"capabilities", "--check"}, 1200ms, SIGINT, 130, "",
       "server publishes no capability manifest; using the embedded one\n\ndrova: interrupted\n"},
      {"in a fan-out, which stops",
       [](Recorder& s) {
         // D1 is answered at once and D2 held back for 4000 ms, so the signal lands in the second
         // call. The row for D1 stays on stdout, and D3 must not even be announced.
         s.on("discovery.discovery.getFindingsForRun", [](const Recorded& r) {
           bool slow = r.body.find("\"D2\"") != std::string::npos;
           return Canned{200, R"({"rows":[{"hash":"h"}]})", "application/json", slow ? 4000 : 0};
         });
       },
       {"discovery", "run", "findings", "--discovery-id", "-", "-o", "ndjson", "--fields", "hash"},
       1200ms, SIGINT, 130, "{\"hash\":\"h\"}\n",
       "[1/3] discoveryId=D1\n[2/3] discoveryId=D2\ndrova: interrupted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case keeps handlers and poll counters from reaching the next one.
    Fixture f;
    c.setup(f.server);
    RunOptions o;
    o.args = {"--server", f.server.url()};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    // Given to every case for simplicity of the loop; the fan-out is the one that asks for stdin
    // with a dash.
    o.input = "D1\nD2\nD3\n";
    o.signal = std::make_pair(c.after, c.signal);
    // Measures the whole run. The limit of 3500 ms lies below the 4000 ms of a slow answer, so a
    // program that noticed the signal only after the answer would be too late.
    auto start = std::chrono::steady_clock::now();
    RunResult r = Exec(f.home, o);
    // Signals come late enough for a slow (sanitized) start, and well before
    // the slow answers end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
    EXPECT_EQ(r.code, c.want_code);
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_EQ(r.err, c.want_err);
  }
}

TEST(Verbose, ShowsTheCausesBeneathTheFailure) {
  Fixture f;
  // The cause has to be dug out of an HTML page: the text inside pre, with &quot; turned back into
  // quotes and everything from the line break tag on left out.
  f.server.on("monitor.assets.getMany",
              Canned{400,
                     "<!DOCTYPE html><html><body><pre>ValidationError: &quot;limit&quot; must be a "
                     "number<br> at validate()</pre></body></html>",
                     "text/html"});
  const std::string rejected =
      "drova: monitor.assets.getMany rejected the parameters\n"
      "  hint: a required parameter is missing or the wrong type; see --help for this command\n";
  RunResult quiet = f.run({"monitor", "assets", "list"});
  EXPECT_EQ(quiet.code, 2);
  EXPECT_EQ(quiet.err, rejected);
  RunResult verbose = f.run({"--verbose", "monitor", "assets", "list"});
  EXPECT_EQ(verbose.code, 2);
  const std::string tail = rejected + "  cause: ValidationError: \"limit\" must be a number\n";
  // Guards the subtraction in the next line, which would wrap around if the output were shorter
  // than the expected tail. Only the end is compared, as verbose output may have other lines ahead
  // of it.
  ASSERT_GE(verbose.err.size(), tail.size()) << verbose.err;
  EXPECT_EQ(verbose.err.substr(verbose.err.size() - tail.size()), tail) << verbose.err;

  // A configuration that does not parse names its file and line, and the
  // token on the line before it is nowhere.
  std::string env = f.home.write("proj/.drova.env", "DROVA_TOKEN=dss_0123456789abcdef\nbogus\n");
  RunOptions o;
  o.args = {"-v", "monitor", "assets", "list"};
  // The program picks up .drova.env from its working directory. The first line of that file is
  // well formed and the second has no equals sign, hence the ":2:" in the expected cause.
  o.cwd = f.home.path() + "/proj";
  RunResult config = Exec(f.home, o);
  EXPECT_EQ(config.code, 2);
  EXPECT_EQ(config.err, "drova: configuration\n  cause: " + env + ":2: expected KEY=VALUE\n");
  o.args = {"monitor", "assets", "list"};
  EXPECT_EQ(Exec(f.home, o).err, "drova: configuration\n");
}

TEST(Help, ModuleGroupAndCapabilityPages) {
  TempDir home;
  RunResult mod = Exec(home, {"discovery", "flow"});
  EXPECT_EQ(mod.code, 0);
  // Tests for a prefix, leaving the list of commands after the usage lines free to change. Naming
  // a group without a command shows its page and exits with 0.
  EXPECT_EQ(mod.out.rfind("Flow capabilities\n\nUsage:\n  drova discovery flow [flags]\n"
                          "  drova discovery flow [command]\n",
                          0),
            0u)
      << mod.out;
  RunResult cap = Exec(home, {"discovery", "flow", "delete", "--help"});
  EXPECT_NE(cap.out.find("\nCAPABILITY discovery.flow.delete  →  discovery.flow.deleteFlow\n"
                         "SCOPE      discovery:write        RISK  destructive  STABILITY "),
            std::string::npos)
      << cap.out;
  EXPECT_NE(cap.out.find("\n\nThis capability changes data and requires --yes.\n\nUsage:\n"),
            std::string::npos);
  EXPECT_NE(cap.out.find("      --id-file string   Read --id from this file instead\n"),
            std::string::npos);
  // A mistyped name must fail with 2 and a hint, not fall back to the module's page as a bare
  // group does.
  RunResult stray = Exec(home, {"discovery", "nosuch"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.err, "drova: unknown command \"nosuch\" for \"drova discovery\"\n"
                       "  hint: see `drova discovery --help`\n");
}

}  // namespace
}  // namespace drova::e2e
