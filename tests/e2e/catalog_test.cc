// The catalogue commands end to end: version, modules, capabilities (listing,
// raw document, server check) and raw, against isolated configuration folders,
// drova-sandbox and a recording server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/harness_recorder.h"
#include "e2e/harness_sandbox.h"
#include "json/value.h"

namespace drova::e2e {
namespace {

// Size of the embedded manifest. It agrees with the modules table below, 23 + 9 + 8 + 11, and with
// the 40 probed and 11 unprobed of an unconfirmed check. Adding a capability means changing all of
// these numbers together.
constexpr size_t kCapabilities = 51;
constexpr std::string_view kInSync = "server manifest v1.0; in sync\n\n";
// Repeats the count as text, so it has to change with kCapabilities. The check writes it to
// stderr, where the leading line feed sets it apart from the summary.
constexpr std::string_view kAllBind = "\nall 51 capabilities bind to existing actions\n";

// A parse error is recorded as a failure but does not end the test. The caller gets a default
// value instead, which is why the tests ask for isArray before they index the rows.
json::Value parseJson(const std::string& text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << "not JSON: " << text.substr(0, 300);
  return v.ok() ? *v : json::Value();
}

std::string manifestBytes() {
  // Opened in binary mode so that no line ending is translated, since the result is compared byte
  // for byte with what the program prints.
  std::ifstream in(SourceDir() + "/manifest/drova.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An absent or non-string key yields a marker such as "<id missing>" instead of a crash, and a
// failed comparison then names the key.
std::string field(const json::Value& row, std::string_view key) {
  const json::Value* v = row.find(key);
  return v && v->isString() ? v->asString() : "<" + std::string(key) + " missing>";
}

// The id -> state map of a check's JSON table.
std::map<std::string, std::string> states(const std::string& out) {
  // Output that is not an array gives an empty map. Rows with the same id fall together, so a map
  // of 51 entries also shows that the ids are distinct.
  std::map<std::string, std::string> m;
  json::Value rows = parseJson(out);
  if (!rows.isArray()) return m;
  for (const auto& row : rows.asArray()) m[field(row, "id")] = field(row, "state");
  return m;
}

// Runs the program with `--server url` in front of the arguments.
RunResult against(const TempDir& home, const std::string& url, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}) {
  // Takes any address, so the same helper serves a recorder, a sandbox or a port where nothing
  // answers. The home folder belongs to the caller and may be used for several runs.
  RunOptions o;
  o.args = {"--server", url};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = std::move(env);
  return Exec(home, o);
}

// How many actions the sandbox was sent, from its statistics.
double actionsSent(const Sandbox& sb) {
  // Asks the sandbox directly rather than through the program, then adds up the calls of all
  // actions. Without a byAction object the sum is 0.
  json::Value stats = parseJson(Http(sb.port(), "GET", "/_sandbox/stats").body);
  const json::Value* by = stats.find("byAction");
  double n = 0;
  if (by && by->isObject()) {
    for (const auto& [action, count] : by->asObject()) n += count.asNumber();
  }
  return n;
}

// Base for the tests that start drova-sandbox. A skip raised in SetUp keeps the test body from
// running, so a build without that program reports them as skipped and not as failed.
class SandboxCase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SandboxBin().empty()) GTEST_SKIP() << "no drova-sandbox in this build";
  }
  TempDir home;
};

// ---- version, modules, capabilities listing: no server, no configuration ----

TEST(Catalogue, WorksWithABrokenConfiguration) {
  TempDir home;
  // The configuration is broken in two places, a YAML list that is not closed and a timeout that
  // is not a duration. A command that read either one would not come out with an empty stderr.
  home.write(".config/drova/config.yaml", "profiles: [unclosed\n");
  RunOptions o;
  o.env = {{"DROVA_TIMEOUT", "soon"}};
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"modules"}, {"capabilities"}, {"capabilities", "--raw"}}) {
    SCOPED_TRACE(args[0]);
    o.args = args;
    RunResult r = Exec(home, o);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // The check needs the configuration, and says so.
  o.args = {"capabilities", "--check"};
  // Unlike the four commands above, the check has a server to find, so the same configuration now
  // ends it with 2 before anything is printed.
  RunResult check = Exec(home, o);
  EXPECT_EQ(check.code, 2);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err.rfind("drova: configuration", 0), 0u) << check.err;
}

TEST(Modules, ListsTheExposedModulesSortedByName) {
  TempDir home;
  // Long summaries are cut to 39 characters and an ellipsis in the table; the short one for
  // monitor appears whole. The JSON output further down is not cut.
  const std::string table =
      "MODULE     CAPABILITIES  STATE    SUMMARY\n"
      "discovery  23            exposed  Discovery runs, flows, providers, sched…\n"
      "intel      9             exposed  Intel search, investigations, entity mo…\n"
      "monitor    8             exposed  Assets, detections and incidents\n"
      "notify     11            exposed  Notification triggers, templates, deliv…\n";
  RunResult r = Exec(home, {"modules", "-o", "table"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, table);
  // Every declared module has capabilities, so --all adds nothing here.
  EXPECT_EQ(Exec(home, {"modules", "--all", "-o", "table"}).out, table);

  json::Value rows = parseJson(Exec(home, {"modules"}).out);
  ASSERT_TRUE(rows.isArray());
  // Ends the test on a wrong count, because the next check reads the third row. Sorted by name,
  // that row is monitor.
  ASSERT_EQ(rows.asArray().size(), 4u);
  EXPECT_EQ(json::Write(rows.asArray()[2]),
            R"({"capabilities":8,"module":"monitor","state":"exposed",)"
            R"("summary":"Assets, detections and incidents"})");
}

TEST(Capabilities, FiltersAreExactAndMustAllMatch) {
  TempDir home;
  // The full output is compared, so this also proves that a single capability has the risk
  // "destructive".
  RunResult destructive = Exec(home, {"capabilities", "--risk", "destructive", "-o", "table"});
  EXPECT_EQ(destructive.code, 0);
  EXPECT_EQ(destructive.out,
            "ID                     COMMAND                RISK         STABILITY  SCOPE            "
            "ACTION\n"
            "discovery.flow.delete  discovery flow delete  destructive  beta       discovery:write  "
            "discovery.flow.deleteFlow\n");

  struct Case {
    std::string_view name;
    std::vector<std::string> filters;
    std::vector<std::string> ids;
  };
  // A filter that matches nothing is no error: the first two cases exit with 0 and print an empty
  // array. In the others a row has to satisfy all filters at once.
  const Case cases[] = {
      {"case-sensitive", {"--risk", "Destructive"}, {}},
      {"unknown module", {"--module", "nosuch"}, {}},
      {"two filters",
       {"--module", "notify", "--risk", "write"},
       {"notify.trigger.create", "notify.preference.set"}},
      {"three filters",
       {"--module", "discovery", "--stability", "alpha", "--risk", "read"},
       {"discovery.flow.validate", "discovery.provider.quota", "discovery.schedule.history",
        "discovery.step.list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"capabilities"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    RunResult r = Exec(home, args);
    EXPECT_EQ(r.code, 0);
    json::Value rows = parseJson(r.out);
    ASSERT_TRUE(rows.isArray());
    // Collected in the order printed and compared as a list, so order matters.
    // notify.trigger.create stands before notify.preference.set, which shows that the rows are not
    // sorted by id.
    std::vector<std::string> ids;
    for (const auto& row : rows.asArray()) ids.push_back(field(row, "id"));
    EXPECT_EQ(ids, c.ids);
  }
  // An empty table is what the table format prints for no rows.
  RunResult none = Exec(home, {"capabilities", "--risk", "Destructive", "-o", "table"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "No results.\n");
}

TEST(Capabilities, JsonRowsCarryAllNineKeysInManifestOrder) {
  TempDir home;
  RunResult r = Exec(home, {"capabilities", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  json::Value rows = parseJson(r.out);
  ASSERT_TRUE(rows.isArray());
  // Must hold before the first, last and nineteenth rows are read below.
  ASSERT_EQ(rows.asArray().size(), kCapabilities);
  EXPECT_EQ(field(rows.asArray().front(), "id"), "monitor.assets.list");
  EXPECT_EQ(field(rows.asArray().back(), "id"), "intel.model.show");
  for (const auto& row : rows.asArray()) {
    // A set ignores order and asks only that the nine keys are there, with none missing and none
    // added, whatever the capability.
    std::set<std::string> keys;
    for (const auto& [k, v] : row.asObject()) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"action", "audit", "command", "id", "risk", "scope",
                                           "stability", "summary", "tenancy"}));
  }
  // The index depends on the order of the manifest: 18 capabilities precede this one, and a new
  // entry ahead of it would shift the number.
  EXPECT_EQ(json::Write(rows.asArray()[18]),
            R"({"action":"discovery.flow.deleteFlow","audit":true,"command":"discovery flow delete",)"
            R"("id":"discovery.flow.delete","risk":"destructive","scope":"discovery:write",)"
            R"("stability":"beta","summary":"Delete a discovery flow","tenancy":"org"})");

  // A field selection narrows every row.
  json::Value narrow = parseJson(Exec(home, {"capabilities", "--fields", "id,tenancy"}).out);
  ASSERT_TRUE(narrow.isArray());
  EXPECT_EQ(json::Write(narrow.asArray()[0]), R"({"id":"monitor.assets.list","tenancy":"org"})");
}

TEST(Capabilities, RawIsTheCompiledInDocumentAndWinsOverCheck) {
  TempDir home;
  // Present to prove that nothing is sent: --check is on the command line and would contact it if
  // --raw did not take precedence. The risk filter and the table format must have no effect
  // either.
  Recorder server;
  RunResult r = against(home, server.url(),
                        {"capabilities", "--raw", "--check", "--risk", "write", "-o", "table"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, manifestBytes());
  // As the output equals the file, this final line feed comes from the manifest itself and is not
  // added by the program.
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_TRUE(server.requests().empty());
}

TEST(Catalogue, TakeNoArguments) {
  TempDir home;
  for (std::string cmd : {"modules", "capabilities", "version"}) {
    RunResult r = Exec(home, {cmd, "extra"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "drova: unknown command \"extra\" for \"drova " + cmd +
                         "\"\n  hint: see `drova " + cmd + " --help`\n");
  }
}

// ---- capabilities --check ----

TEST_F(SandboxCase, CheckProbesOnlyReadCapabilitiesUnlessConfirmed) {
  // The recorder publishes no manifest and answers the actions it is sent, so the read
  // capabilities all come out as ok and the exit code is 0.
  Recorder server;
  RunResult r = against(home, server.url(), {"capabilities", "--check", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "server publishes no capability manifest; using the embedded one\n\n"
            "\nall 40 probed capabilities bind to existing actions; 11 not probed\n"
            "  hint: re-run with --yes to probe the 11 write, destructive and costly capabilities "
            "too (a probe may change data on the server)\n");
  // Nothing that changes data or spends credits reached the server.
  std::vector<Recorded> reqs = server.requests();
  // One request for each probed capability. The look-up of the server's manifest does not show up
  // in this log, so the count needs no allowance for it.
  EXPECT_EQ(reqs.size(), 40u);
  for (const char* action : {"discovery.flow.updateFlow", "discovery.flow.deleteFlow",
                             "monitor.assets.create", "intel.search.run"}) {
    EXPECT_TRUE(server.bodies(action).empty()) << action;
  }
  // Capabilities that were left out keep their row, with the risk that kept them from being
  // probed, and the map still has all 51 entries.
  auto got = states(r.out);
  EXPECT_EQ(got.size(), kCapabilities);
  EXPECT_EQ(got["discovery.flow.delete"], "not probed (destructive)");
  EXPECT_EQ(got["monitor.assets.create"], "not probed (write)");
  EXPECT_EQ(got["intel.search.run"], "not probed (costly)");
  EXPECT_EQ(got["monitor.assets.list"], "ok");

  // A missing read action still fails the check; the hint says what was left out.
  Sandbox sb({"--missing-action", "intel.model.show"});
  // Run without --yes. A missing action turns the closing line into an error and the code into 3,
  // and the hint about the 11 unprobed capabilities moves beneath that error.
  RunResult missing = against(home, sb.url(), {"capabilities", "--check"});
  EXPECT_EQ(missing.code, 3);
  EXPECT_EQ(missing.err,
            std::string(kInSync) +
                "drova: 1 capabilit(y/ies) bind to actions this server does not have\n"
                "  hint: re-run with --yes to probe the 11 write, destructive and costly "
                "capabilities too (a probe may change data on the server)\n");
}

TEST_F(SandboxCase, CheckInSyncPrintsEveryCapabilityAndTheClosingLine) {
  Sandbox sb;
  RunResult r = against(home, sb.url(), {"capabilities", "--check", "--yes"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, std::string(kInSync) + std::string(kAllBind));
  json::Value rows = parseJson(r.out);
  ASSERT_TRUE(rows.isArray());
  ASSERT_EQ(rows.asArray().size(), kCapabilities);
  // Rows of the check have three keys, unlike the nine of the plain listing, and keep the order of
  // the manifest.
  EXPECT_EQ(json::Write(rows.asArray()[0]),
            R"({"action":"monitor.assets.getMany","id":"monitor.assets.list","state":"ok"})");
  // A capability with a required parameter is refused the placeholder: the
  // action exists.
  EXPECT_EQ(json::Write(rows.asArray()[1]),
            R"x({"action":"monitor.assets.getOne","id":"monitor.assets.get","state":"ok (validated)"})x");
  // Against a sandbox in sync these two states are the only ones allowed, also for write and
  // destructive capabilities, as --yes has them probed too.
  for (const auto& [id, state] : states(r.out)) {
    EXPECT_TRUE(state == "ok" || state == "ok (validated)") << id << ": " << state;
  }

  RunResult table = against(home, sb.url(), {"capabilities", "--check", "--yes", "-o", "table"});
  EXPECT_EQ(table.code, 0);
  // Cuts out the first two lines. The inner find gives the end of the heading, the outer one
  // starts behind it and gives the end of the first row, and the last + 1 keeps that line feed.
  EXPECT_EQ(table.out.substr(0, table.out.find('\n', table.out.find('\n') + 1) + 1),
            "ID                            ACTION                                 STATE\n"
            "monitor.assets.list           monitor.assets.getMany                 ok\n");
}

TEST_F(SandboxCase, CheckSummaryForEachPublication) {
  struct Case {
    std::vector<std::string> flags;
    std::string err;  // what precedes the closing line
  };
  // Shared by four ways of having no manifest to offer, a status of 500 among them. A manifest
  // that arrives but cannot be used adds a warning ahead of the same line.
  const std::string none = "server publishes no capability manifest; using the embedded one\n\n";
  const Case cases[] = {
      {{"--publish", "none"}, none},
      {{"--publish", "html"}, none},
      {{"--publish", "envelope"}, none},
      {{"--fail", "@capabilities=status:500"}, none},
      {{"--publish", "broken"},
       "warning: server manifest is unusable (parse manifest: unexpected end of JSON input); using "
       "the embedded one\n" + none},
      {{"--publish", "invalid"},
       "warning: server manifest is unusable (manifest: manifestVersion is required); using the "
       "embedded one\n" + none},
      {{"--publish", "newer-minor"},
       "server manifest v1.1; 1 newer capability on the server (use `drova raw <id>`)\n\n"},
      {{"--publish", "missing"}, "server manifest v1.0; 1 capability this server does not have\n\n"},
      {{"--publish", "renamed"},
       "server manifest v1.0; 1 newer capability on the server (use `drova raw <id>`); 1 "
       "capability this server does not have\n\n"},
      {{"--publish", "rebound"}, "server manifest v1.0; 1 rebound to a different action\n\n"},
      {{"--publish-version", "1.4"}, "server manifest v1.4; in sync\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.back());
    Sandbox sb(c.flags);
    RunResult r = against(home, sb.url(), {"capabilities", "--check", "--yes"});
    // A differing manifest is reported but does not fail the check, as long as the major version
    // agrees and the actions exist. The closing line is therefore the same in all cases.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.err + std::string(kAllBind));
    EXPECT_EQ(states(r.out).size(), kCapabilities);
  }
}

TEST_F(SandboxCase, CheckStopsBeforeProbingAnotherMajorVersion) {
  // Started with --stats because actionsSent reads the sandbox's statistics afterwards.
  Sandbox sb({"--publish", "other-major", "--stats"});
  RunResult r = against(home, sb.url(), {"capabilities", "--check", "--yes"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "server manifest v2.0; in sync\n\n"
            "drova: manifest major version mismatch: this binary speaks v1.0, the server publishes "
            "v2.0; upgrade whichever is older\n");
  // Asks the server's side as well: an empty stdout alone would not prove that no probe went out,
  // and --yes would have allowed even the destructive ones.
  EXPECT_EQ(actionsSent(sb), 0);

  // The summary keeps its counts when the major version differs too.
  Sandbox both({"--publish", "missing", "--publish-version", "2.1"});
  RunResult r2 = against(home, both.url(), {"capabilities", "--check", "--yes"});
  EXPECT_EQ(r2.code, 3);
  // Only the summary line is compared, which must report both the differing version and the
  // missing capability.
  EXPECT_EQ(r2.err.substr(0, r2.err.find('\n')),
            "server manifest v2.1; 1 capability this server does not have");
}

TEST_F(SandboxCase, CheckPrintsTheWholeTableThenFailsOnMissingActions) {
  struct Case {
    std::vector<std::string> missing;
    std::string err;
  };
  // Actions may be taken away by capability id or by action name: monitor.assets.get is an id,
  // discovery.flow.deleteFlow an action. Each removes one, so the count in the message equals the
  // length of the list.
  const Case cases[] = {
      {{"intel.model.show"}, "drova: 1 capabilit(y/ies) bind to actions this server does not have\n"},
      {{"monitor.assets.get", "discovery.flow.deleteFlow"},
       "drova: 2 capabilit(y/ies) bind to actions this server does not have\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing.size());
    std::vector<std::string> flags;
    // Repeats the flag for each name, so two names become four arguments.
    for (const auto& m : c.missing) flags.insert(flags.end(), {"--missing-action", m});
    Sandbox sb(flags);
    RunResult r = against(home, sb.url(), {"capabilities", "--check", "--yes"});
    EXPECT_EQ(r.code, 3);
    // The error takes the place of the closing line that says all actions bind, while the table on
    // stdout remains complete.
    EXPECT_EQ(r.err, std::string(kInSync) + c.err);
    auto got = states(r.out);
    EXPECT_EQ(got.size(), kCapabilities);
    size_t missing = 0;
    // The comparison yields 0 or 1, so the sum is the number of rows marked MISSING.
    for (const auto& [id, state] : got) missing += state == "MISSING";
    EXPECT_EQ(missing, c.missing.size());
  }
  Sandbox sb({"--missing-action", "intel.model.show"});
  auto got = states(against(home, sb.url(), {"capabilities", "--check", "--yes"}).out);
  EXPECT_EQ(got["intel.model.show"], "MISSING");
}

TEST_F(SandboxCase, CheckClassifiesGatedAndFailingActions) {
  // Without a credential every action is closed, but it exists.
  {
    // No credential is passed, so the sandbox turns the probes away. A refusal for lack of access
    // still shows that the action is there, and the check succeeds.
    Sandbox sb({"--require-auth"});
    RunResult r = against(home, sb.url(), {"capabilities", "--check", "--yes"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, std::string(kInSync) + std::string(kAllBind));
    for (const auto& [id, state] : states(r.out)) EXPECT_EQ(state, "ok (auth-gated)") << id;
  }
  // Makes four actions fail in four different ways in one run, each flag pairing a capability id
  // with a kind of failure; the others answer as usual.
  Sandbox sb({"--fail", "intel.model.show=envelope:Forbidden", "--fail",
              "monitor.assets.list=html-other", "--fail", "notify.channel.list=envelope:BOOM@400",
              "--fail", "monitor.incidents.stats=notjson"});
  RunResult r = against(home, sb.url(), {"capabilities", "--check", "--yes"});
  // An unknown state does not fail the check. Of the outcomes tested here, a missing action
  // changes the exit code, while an action that answers with an error does not.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, std::string(kInSync) + std::string(kAllBind));
  auto got = states(r.out);
  EXPECT_EQ(got["intel.model.show"], "ok (auth-gated)");
  EXPECT_EQ(got["monitor.assets.list"],
            "unknown: server error calling monitor.assets.getMany: TypeError: Cannot read "
            "properties of undefined (reading 'rows')");
  // The state shows the error's message without its code.
  EXPECT_EQ(got["notify.channel.list"], "unknown: the action failed with BOOM");
  // Only the start of the state is required, leaving the wording of the parse error open.
  EXPECT_EQ(got["monitor.incidents.stats"].rfind("unknown: ", 0), 0u);
  EXPECT_EQ(got["monitor.assets.get"], "ok (validated)");
}

TEST(Check, ProbesEveryCapabilityOnceWithPlaceholderArguments) {
  TempDir home;
  Recorder server;
  RunResult r = against(home, server.url(), {"capabilities", "--check", "--yes", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  // The recorder publishes nothing and answers every action.
  EXPECT_EQ(r.err,
            "server publishes no capability manifest; using the embedded one\n\n" +
                std::string(kAllBind));
  std::vector<Recorded> reqs = server.requests();
  // The count has to be right before the first and last entries are read. Their paths show that
  // probes go out in the order of the manifest.
  ASSERT_EQ(reqs.size(), kCapabilities);
  EXPECT_EQ(reqs.front().path, "/api/monitor/assets/getMany");
  EXPECT_EQ(reqs.back().path, "/api/intel/model/get");
  // Only required parameters, each with the placeholder of its type; with
  // --yes, write and destructive capabilities are probed too.
  EXPECT_EQ(server.bodies("monitor.assets.getMany"), std::vector<std::string>{"{}"});
  // Both placeholders in one body: an empty object for an object parameter and the text __probe__
  // for a string.
  EXPECT_EQ(server.bodies("discovery.flow.updateFlow"),
            std::vector<std::string>{R"({"changes":{},"id":"__probe__"})"});
  EXPECT_EQ(server.bodies("discovery.flow.deleteFlow"),
            std::vector<std::string>{R"({"id":"__probe__"})"});
  EXPECT_EQ(server.bodies("monitor.assets.create"), std::vector<std::string>{R"({"requestBody":{}})"});
}

TEST(Check, AnUnreachableServerStopsBeforeAnythingIsPrinted) {
  TempDir home;
  // Nothing is expected to listen on port 1 of the local machine, so the connection fails. The run
  // ends with 1 and without the summary line about the manifest.
  RunResult r = against(home, "http://127.0.0.1:1", {"capabilities", "--check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "drova: cannot reach http://127.0.0.1:1\n");
}

TEST(Check, AnUnknownFormatIsReportedBeforeAnyProbe) {
  TempDir home;
  Recorder server;
  RunResult r = against(home, server.url(), {"capabilities", "--check", "-o", "xml"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // The message stands alone on stderr, so the format is checked even before the manifest is
  // looked up and its summary printed.
  EXPECT_EQ(r.err,
            "drova: unknown output format \"xml\"; available: csv, json, ndjson, plain, table, "
            "template, tsv, yaml\n");
  EXPECT_TRUE(server.requests().empty());
}

// ---- raw ----

TEST(Raw, SendsTheBodyAsGivenWithoutChecksOrConfirmation) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string path;
    std::string body;
  };
  // Bodies go out without defaults: {"limit":5} stays as it is, and absent or null parameters
  // become {}. An id is first translated to its action, so discovery.flow.delete arrives at
  // /api/discovery/flow/deleteFlow.
  const Case cases[] = {
      {"capability by id", {"monitor.assets.list", "--params", R"({"limit":5})"},
       "/api/monitor/assets/getMany", R"({"limit":5})"},
      {"destructive without --yes", {"discovery.flow.delete", "--params", R"({"id":"x"})"},
       "/api/discovery/flow/deleteFlow", R"({"id":"x"})"},
      {"any action", {"--action", "a.b.c"}, "/api/a/b/c", "{}"},
      {"the id wins over --action", {"monitor.assets.get", "--action", "a.b.c"},
       "/api/monitor/assets/getOne", "{}"},
      {"null is no parameters", {"monitor.assets.get", "--params", "null"},
       "/api/monitor/assets/getOne", "{}"},
      {"unknown keys and wrong types go through",
       {"monitor.assets.list", "--params", R"({"bogus":[1],"limit":"many"})"},
       "/api/monitor/assets/getMany", R"({"bogus":[1],"limit":"many"})"},
      {"a job is started once and not polled", {"intel.search.run", "--params", R"({"q":"x"})"},
       "/api/intel/search/run", R"({"q":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case means its log holds that case alone, so the first entry is
    // the one to compare.
    TempDir home;
    Recorder server;
    std::vector<std::string> args = {"raw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = against(home, server.url(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Recorded> reqs = server.requests();
    // Exactly one request is what shows that the job was started and not polled. It also has to
    // hold before the entry is read.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, c.path);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST(Raw, RefusesBadInputBeforeSending) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Common start of the messages about --params; each row adds the reason, either a syntax error
  // or the name of the JSON type that was given.
  const std::string notObject = "drova: --params must be a JSON object: ";
  // Most refusals exit with 2, but a second id exits with 1. An unknown id is refused even when
  // --action is given too, since the id takes precedence and there is no fallback to the action.
  const Case cases[] = {
      {"nothing to call", {}, 2,
       "drova: give a capability id, or --action <module.service.action>\n"},
      {"unknown id", {"monitor.nosuch"}, 2,
       "drova: no capability \"monitor.nosuch\"; run `drova capabilities`\n"},
      {"an id only a newer server has", {"intel.graph.export", "--action", "x.y.z"}, 2,
       "drova: no capability \"intel.graph.export\"; run `drova capabilities`\n"},
      {"two ids", {"monitor.assets.list", "monitor.assets.get"}, 1,
       "drova: accepts at most 1 arg(s), received 2\n"},
      {"array", {"--action", "a.b", "--params", "[1,2]"}, 2,
       notObject + "json: cannot unmarshal array into a value of type object\n"},
      {"bare word", {"--action", "a.b", "--params", "x"}, 2,
       notObject + "invalid character 'x' looking for beginning of value\n"},
      {"string", {"--action", "a.b", "--params", R"("x")"}, 2,
       notObject + "json: cannot unmarshal string into a value of type object\n"},
      {"number", {"--action", "a.b", "--params", "5"}, 2,
       notObject + "json: cannot unmarshal number into a value of type object\n"},
      {"boolean", {"--action", "a.b", "--params", "true"}, 2,
       notObject + "json: cannot unmarshal bool into a value of type object\n"},
      {"blank", {"--action", "a.b", "--params", " "}, 2,
       notObject + "unexpected end of JSON input\n"},
      {"cut short", {"--action", "a.b", "--params", R"({"a":)"}, 2,
       notObject + "unexpected end of JSON input\n"},
      {"trailing text", {"--action", "a.b", "--params", "{} {}"}, 2,
       notObject + "invalid character '{' after top-level value\n"},
      {"unknown output format", {"--action", "a.b", "-o", "xml"}, 2,
       "drova: unknown output format \"xml\"; available: csv, json, ndjson, plain, table, "
       "template, tsv, yaml\n"},
  };
  TempDir home;
  Recorder server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"raw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = against(home, server.url(), args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The recorder is shared by the whole loop, so one look at the end covers all cases.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SandboxCase, RawRendersWithTheCapabilityShapeOrAsAnObject) {
  Sandbox sb;
  // By id: the rows under the capability's items path, in its columns.
  RunResult table = against(home, sb.url(),
                            {"raw", "discovery.run.list", "--params", R"({"limit":2})", "-o", "table"});
  EXPECT_EQ(table.code, 0) << table.err;
  // Compares the heading alone, because it comes from the capability's columns while the rows
  // depend on the sandbox's data.
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')),
            "_ID                       STATUS   CHARACTERID               SCHEDULEID              "
            "  STARTEDAT             FINDINGCOUNT");
  // Three line feeds are the heading and two rows, as asked for with a limit of 2.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3);
  json::Value rows = parseJson(against(home, sb.url(),
                                       {"raw", "discovery.run.list", "--params", R"({"limit":2})"})
                                   .out);
  ASSERT_TRUE(rows.isArray());
  EXPECT_EQ(rows.asArray().size(), 2u);

  // By action: the whole answer as one object.
  json::Value object = parseJson(
      against(home, sb.url(),
              {"raw", "--action", "discovery.discovery.getMany", "--params", R"({"limit":2})"})
          .out);
  ASSERT_TRUE(object.isObject());
  // Stops the test if the key is absent, since the next check follows the pointer.
  ASSERT_NE(object.find("rows"), nullptr);
  // discovery.run.list is bound to the action called here, so both ways fetch the same data. By id
  // the program prints just the array under "rows"; by action it keeps the surrounding object,
  // including "total".
  EXPECT_EQ(*object.find("rows"), rows);
  EXPECT_NE(object.find("total"), nullptr);

  // The server's refusal comes back unchanged.
  RunResult missing = against(home, sb.url(), {"raw", "--action", "a.b.c"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "drova: the server has no action \"a.b.c\"\n"
            "  hint: the manifest may be ahead of this server; try `drova capabilities --check`\n");
}

}  // namespace
}  // namespace drova::e2e
