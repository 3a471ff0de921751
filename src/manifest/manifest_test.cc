/*
 * Tests the manifest from document text to lookups, then the document compiled into the program.
 * The first groups feed small JSON texts through Parse and compare exact messages, so they pin the
 * order of the rules as well as their wording. The middle ones cover lookups, version splitting
 * and duration fallbacks on hand-made values. The last ones recount the embedded document, so an
 * edit to that document has to be matched by new numbers here.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "manifest/embed.h"

namespace drova::manifest {
namespace {

using namespace std::chrono_literals;

// A one-capability document with `cap` spliced into the capability object and
// `top` into the root object.
std::string doc(std::string_view cap, std::string_view top = R"("scopes":{"a:read":"x"})") {
  // Braces are doubled because the text is a format string. `cap` lands after the fixed members,
  // so a repeated key such as "id" overrides the earlier one, and it must bring its own leading
  // comma. `top` is followed by a comma from the template, so it must hold at least one member and
  // no trailing comma.
  return fmt::format(
      R"({{"manifestVersion":"1.0",{},"capabilities":[{{"id":"m.g.v","module":"m","group":"g",
      "verb":"v","action":"m.g.act","summary":"s","scope":"a:read","risk":"read",
      "stability":"beta","tenancy":"org"{}}}]}})",
      top, cap);
}

// Every case but the valid ones expects one exact message, which also shows which rule is reached
// first.
TEST(Validate, RulesInOrderWithExactMessages) {
  struct Case {
    std::string_view name;
    std::string document;
    std::string want;  // empty: valid
  };
  // Both entries are complete and their ids differ, so only the path rule can fail: module "m",
  // group "g", verb "v" and module "m", verb "g v" both join to "m g v".
  const std::string two = R"({"manifestVersion":"1","capabilities":[
      {"id":"a","module":"m","group":"g","verb":"v","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"},
      {"id":"b","module":"m","verb":"g v","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"}]})";
  // The scope cases at the end separate three states of the root member: a map with or without
  // entries is checked, null and absent are not. An empty scope on the capability skips the check
  // even against an empty map.
  const Case cases[] = {
      {"valid", doc(""), ""},
      {"no version", R"({"capabilities":[]})", "manifest: manifestVersion is required"},
      {"no capabilities is valid", R"({"manifestVersion":"2.0"})", ""},
      {"empty id", doc(R"(,"id":"")"), "manifest: capability with empty id"},
      {"rules run per capability before the next",
       R"({"manifestVersion":"1","capabilities":[{"id":"a"},{"id":"a"}]})",
       "manifest: a has no action binding"},
      {"no action", doc(R"(,"action":"")"), "manifest: m.g.v has no action binding"},
      {"no verb", doc(R"(,"verb":"")"), "manifest: m.g.v needs module and verb"},
      {"bad risk", doc(R"(,"risk":"Read")"), R"(manifest: m.g.v has invalid risk "Read")"},
      {"empty risk", doc(R"(,"risk":"")"), R"(manifest: m.g.v has invalid risk "")"},
      {"bad stability", doc(R"(,"stability":"gold")"),
       R"(manifest: m.g.v has invalid stability "gold")"},
      {"bad tenancy", doc(R"(,"tenancy":"team")"), R"(manifest: m.g.v has invalid tenancy "team")"},
      {"no summary", doc(R"(,"summary":"")"),
       "manifest: m.g.v has no summary — an undescribed capability is unusable by a human or a "
       "model"},
      {"path collision across group and verb", two,
       R"(manifest: a and b both map to command path "m g v")"},
      {"unnamed param", doc(R"(,"params":[{"type":"string"}])"),
       "manifest: m.g.v has an unnamed param"},
      {"param without type", doc(R"(,"params":[{"name":"q"}])"),
       R"(manifest: m.g.v param q has invalid type "")"},
      {"job without done field", doc(R"(,"execution":{"kind":"job","idField":"id"})"),
       "manifest: m.g.v is a job but declares no idField/doneField"},
      {"kind Job is no job", doc(R"(,"execution":{"kind":"Job"})"), ""},
      {"job with only id and done", doc(R"(,"execution":{"kind":"job","idField":"i","doneField":"d"})"), ""},
      {"undeclared scope", doc("", R"("scopes":{"b:read":"x"})"),
       R"(manifest: m.g.v references undeclared scope "a:read")"},
      {"empty scopes object checks", doc("", R"("scopes":{})"),
       R"(manifest: m.g.v references undeclared scope "a:read")"},
      {"null scopes disables the check", doc("", R"("scopes":null)"), ""},
      {"absent scopes disables the check", doc("", R"("app":"x")"), ""},
      {"empty scope never checked", doc(R"(,"scope":"")", R"("scopes":{})"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Parse(c.document);
    if (c.want.empty()) {
      // The message is asked for only on failure, so an unexpected error shows its text in the
      // test output.
      EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().text());
    } else {
      // A failed ASSERT leaves the whole test, so the cases after it do not run; the EXPECT checks
      // let the loop go on.
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().text(), c.want);
      // Rule violations carry the plain flag, whereas decoding failures are recognised by their
      // cause in the test further down.
      EXPECT_TRUE(m.error().plain);
    }
  }
}

// The first entry has to pass every rule, or its own error would be returned before the second is
// reached. The verbs differ, so the paths "m v" and "m w" cannot collide and the id alone is at
// fault.
TEST(Validate, DuplicateIdAfterFirstIsComplete) {
  std::string d = R"({"manifestVersion":"1","capabilities":[
      {"id":"a","module":"m","verb":"v","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"},
      {"id":"a","module":"m","verb":"w","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"}]})";
  auto m = Parse(d);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text(), R"(manifest: duplicate capability id "a")");
}

TEST(Parse, DecodingFailures) {
  struct Case {
    std::string_view name, document, prefix;
  };
  // Only the start of each message is compared. For broken JSON that is just the fixed prefix,
  // leaving the decoder's own wording open, while the type errors spell out the field path. That
  // path names nested members without array positions, as in capabilities.params.min.
  const Case cases[] = {
      {"not json", "{", "parse manifest: "},
      {"text for a flag", R"({"manifestVersion":"1","capabilities":[{"audit":"yes"}]})",
       "parse manifest: json: cannot unmarshal string into field capabilities.audit of type bool"},
      {"number for a text", R"({"manifestVersion":1})",
       "parse manifest: json: cannot unmarshal number into field manifestVersion of type string"},
      {"text for a bound",
       R"({"manifestVersion":"1","capabilities":[{"params":[{"name":"a","min":"1"}]}]})",
       "parse manifest: json: cannot unmarshal string into field capabilities.params.min of type "
       "float64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Parse(c.document);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text().substr(0, c.prefix.size()), c.prefix);
    // The decoder's error must stay attached as the cause, not just be copied into the text.
    EXPECT_TRUE(m.error().cause != nullptr);
  }
}

// Case is ignored for member names in the document only. Values keep theirs, which is why looking
// up the parameter "N" finds nothing although "n" exists. The keys "extra" and "confirm" are
// unknown and must not make decoding fail.
TEST(Parse, MembersMatchWithoutCaseAndUnknownKeysAreIgnored) {
  auto m = Parse(R"({"MANIFESTVERSION":"1.2","extra":{"x":[1]},"capabilities":[
      {"ID":"m.v","Module":"m","verb":"v","action":"a","summary":"s","risk":"read",
       "stability":"beta","tenancy":"org","confirm":true,
       "params":[{"name":"n","type":"integer","default":5,"min":0,"enum":["1","2"]}],
       "result":{"kind":"list","itemsPath":"rows","columns":["a","b.c"]}}]})");
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->ManifestVersion, "1.2");
  const Capability& c = m->Capabilities.at(0);
  EXPECT_EQ(c.ID, "m.v");
  ASSERT_NE(c.Param("n"), nullptr);
  // Comparing an optional with a value holds only when it is set, so this checks both presence and
  // content.
  EXPECT_EQ(c.Param("n")->Default, json::Value(5));
  EXPECT_EQ(c.Param("n")->Min, 0.0);
  // The document gives a lower bound only; the missing upper one must stay absent, not turn into
  // zero.
  EXPECT_FALSE(c.Param("n")->Max.has_value());
  EXPECT_EQ(c.Param("N"), nullptr);
  EXPECT_EQ(c.Shape.Columns, (std::vector<std::string>{"a", "b.c"}));
  // No group was given, so the path has two words, not three with an empty one in the middle.
  EXPECT_EQ(c.Path(), (std::vector<std::string>{"m", "v"}));
  EXPECT_EQ(c.CommandLine(), "drova m v");
}

TEST(Manifest, Lookups) {
  // The declared modules and the ones in use differ on purpose: "b" is declared twice, "z" has no
  // capability and "a" is used without being declared. The capabilities of "b" are listed out of
  // order so that sorting shows.
  auto m = Parse(R"({"manifestVersion":"1","modules":[{"name":"b","summary":"Bee"},{"name":"b","summary":"second"},{"name":"z","summary":"unused"}],
    "capabilities":[
      {"id":"b.y.b","module":"b","group":"y","verb":"b","action":"x","summary":"s","risk":"write","stability":"beta","tenancy":"org"},
      {"id":"b.x.z","module":"b","group":"x","verb":"z","action":"x","summary":"s","risk":"destructive","stability":"beta","tenancy":"org"},
      {"id":"a.v","module":"a","verb":"v","action":"x","summary":"s","risk":"costly","stability":"beta","tenancy":"org"},
      {"id":"b.x.a","module":"b","group":"x","verb":"a","action":"x","summary":"s","risk":"read","stability":"beta","tenancy":"org"}]})");
  ASSERT_TRUE(m.ok()) << m.error().text();
  // Names come from the capabilities, so "z" is left out and "a" is included.
  EXPECT_EQ(m->ModuleNames(), (std::vector<std::string>{"a", "b"}));
  // With two declarations of "b" the first one wins.
  EXPECT_EQ(m->ModuleSummary("b"), "Bee");
  EXPECT_EQ(m->ModuleSummary("a"), "");
  auto by = m->ByModule();
  // The size is asserted before indexing, since operator[] on a map would quietly add an empty
  // entry for a missing name.
  ASSERT_EQ(by.size(), 2u);
  std::vector<std::string> order;
  for (const Capability* c : by["b"]) order.push_back(c->ID);
  // Group decides before verb: both "x" entries precede "y", and within "x" the verb "a" precedes
  // "z".
  EXPECT_EQ(order, (std::vector<std::string>{"b.x.a", "b.x.z", "b.y.b"}));
  ASSERT_NE(m->Find("a.v"), nullptr);
  EXPECT_EQ(m->Find("A.V"), nullptr);
  // The four capabilities cover the four risks: write and destructive ask for confirmation, costly
  // and read do not.
  EXPECT_TRUE(m->Find("b.y.b")->NeedsConfirm());
  EXPECT_TRUE(m->Find("b.x.z")->NeedsConfirm());
  EXPECT_FALSE(m->Find("a.v")->NeedsConfirm());
  EXPECT_FALSE(m->Find("b.x.a")->NeedsConfirm());
}

TEST(Manifest, MajorVersion) {
  // ".5" and "" come back whole: a leading dot has no text before it, and an empty text has no
  // dot.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.0", "1"}, {"2", "2"}, {".5", ".5"}, {"", ""}, {"10.2.3", "10"}};
  for (auto [in, want] : cases) EXPECT_EQ(MajorVersion(in), want) << in;
}

TEST(Execution, PollEveryAndMaxWaitFallBack) {
  std::optional<Execution> none;
  EXPECT_FALSE(IsJob(none));
  EXPECT_EQ(PollEvery(none, 2s), 2s);
  // The fallback of 7 seconds equals none of the parsable durations, so a result of 7s can only be
  // the fallback. Zero and negative texts do parse but are refused all the same.
  const std::pair<std::string, util::Duration> cases[] = {
      {"3s", 3s}, {"0s", 7s}, {"-1s", 7s}, {"soon", 7s}, {"", 7s}, {"1m30s", 90s}};
  for (const auto& [text, want] : cases) {
    Execution e;
    e.Kind = "job";
    e.PollInterval = text;
    e.MaxWait = text;
    EXPECT_EQ(PollEvery(e, 7s), want) << text;
    EXPECT_EQ(MaxWaitOr(e, 7s), want) << text;
  }
}

// The compiled-in document is data the whole program leans on: recount it.
TEST(Embedded, DocumentHasTheDeclaredShape) {
  // These totals describe the embedded document itself. Adding, removing or changing a capability
  // means updating every count it touches, and several of them must add up to each other.
  const auto& r = Embedded();
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Manifest& m = r.value();
  EXPECT_EQ(m.ManifestVersion, "1.0");
  EXPECT_EQ(m.App, "drova");
  ASSERT_TRUE(m.Scopes.has_value());
  EXPECT_EQ(m.Scopes->size(), 10u);
  EXPECT_EQ(m.Modules.size(), 4u);
  EXPECT_EQ(m.Capabilities.size(), 51u);

  std::map<std::string, int> per_module, risk, stability, tenancy, types;
  std::set<std::string> groups;
  // The flags below are added as numbers, where true counts as one.
  int audited = 0, params = 0, required = 0, defaults = 0, bounded = 0, enums = 0;
  int lists = 0, list_cols = 0, list_items = 0, objects = 0, object_items = 0, jobs = 0;
  for (const auto& c : m.Capabilities) {
    per_module[c.Module]++;
    risk[c.Risk]++;
    stability[c.Stability]++;
    tenancy[c.Tenancy]++;
    // Stricter than Validate, which accepts a capability without a group; the embedded document
    // gives one to every entry.
    EXPECT_FALSE(c.Group.empty()) << c.ID;
    // The module is part of the key, so the same group name in two modules counts twice.
    groups.insert(c.Module + "/" + c.Group);
    audited += c.Audit;
    for (const auto& p : c.Params) {
      params++;
      types[p.Type]++;
      required += p.Required;
      defaults += p.Default.has_value();
      // A parameter with both bounds still counts once.
      bounded += p.Min.has_value() || p.Max.has_value();
      enums += !p.Enum.empty();
    }
    if (c.Shape.Kind == "list") {
      lists++;
      list_cols += !c.Shape.Columns.empty();
      list_items += !c.Shape.ItemsPath.empty();
    } else if (c.Shape.Kind == "object") {
      objects++;
      object_items += !c.Shape.ItemsPath.empty();
    }
    if (c.IsJob()) {
      jobs++;
      const Execution& e = *c.Execution;
      EXPECT_EQ(e.IDField, "id");
      EXPECT_EQ(e.ProgressField, "progress");
      EXPECT_EQ(e.DoneField, "done");
      EXPECT_EQ(e.ResultsField, "results");
      EXPECT_EQ(e.PollInterval, "2s");
      EXPECT_EQ(e.MaxWait, "10m");
    }
  }
  EXPECT_EQ(per_module["monitor"], 8);
  EXPECT_EQ(per_module["discovery"], 23);
  EXPECT_EQ(per_module["notify"], 11);
  // The three counts above make 42 of the 51 capabilities, so the fourth module holds the other
  // nine.
  EXPECT_EQ(per_module.size(), 4u);
  EXPECT_EQ(groups.size(), 18u);
  // Comparing whole maps also fails on a value that is not listed, so no further risk can slip in.
  // The counts add up to 51, as those of stability and tenancy do.
  EXPECT_EQ(risk, (std::map<std::string, int>{
                      {"read", 40}, {"write", 6}, {"costly", 4}, {"destructive", 1}}));
  EXPECT_EQ(stability, (std::map<std::string, int>{{"stable", 9}, {"beta", 23}, {"alpha", 19}}));
  EXPECT_EQ(tenancy, (std::map<std::string, int>{{"org", 50}, {"global", 1}}));
  EXPECT_EQ(audited, 43);
  EXPECT_EQ(params, 80);
  // The types add up to the 80 parameters counted above.
  EXPECT_EQ(types, (std::map<std::string, int>{{"string", 45},
                                               {"object", 11},
                                               {"integer", 8},
                                               {"array", 6},
                                               {"number", 6},
                                               {"boolean", 4}}));
  EXPECT_EQ(required, 28);
  EXPECT_EQ(defaults, 9);
  EXPECT_EQ(bounded, 6);
  EXPECT_EQ(enums, 1);
  // Lists and objects together make 51, so every capability has one of these two shapes, and every
  // list names its columns.
  EXPECT_EQ(lists, 23);
  EXPECT_EQ(list_cols, 23);
  EXPECT_EQ(list_items, 5);
  EXPECT_EQ(objects, 28);
  EXPECT_EQ(object_items, 1);
  // This also proves that the field checks inside the loop ran, once.
  EXPECT_EQ(jobs, 1);
}

TEST(Embedded, TellingEntries) {
  const Manifest& m = Embedded().value();
  const Capability* list = m.Find("monitor.assets.list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Action, "monitor.assets.getMany");
  // Joining the three texts checks them in one comparison.
  EXPECT_EQ(list->Risk + list->Stability + list->Tenancy, "readstableorg");
  EXPECT_TRUE(list->Audit);
  ASSERT_NE(list->Param("limit"), nullptr);
  EXPECT_EQ(list->Param("limit")->Default, json::Value(50));
  EXPECT_EQ(list->Param("limit")->Min, 1.0);
  EXPECT_EQ(list->Param("limit")->Max, 500.0);
  EXPECT_EQ(list->Param("limit")->Description, "Maximum rows to return");
  EXPECT_EQ(list->Shape.Columns,
            (std::vector<std::string>{"_id", "name", "type", "status", "org"}));

  const Capability* findings = m.Find("discovery.run.findings");
  ASSERT_NE(findings, nullptr);
  // The action does not follow from the id, so both texts are pinned here.
  EXPECT_EQ(findings->Action, "discovery.discovery.getFindingsForRun");
  EXPECT_EQ(findings->Shape.ItemsPath, "rows");
  // Columns may be dotted names such as "data.value".
  EXPECT_EQ(findings->Shape.Columns,
            (std::vector<std::string>{"_id", "hash", "data.value", "scoring.priority",
                                      "src.flowId"}));

  const Capability* sched = m.Find("discovery.schedule.create");
  ASSERT_NE(sched, nullptr);
  EXPECT_EQ(sched->Risk, "costly");
  ASSERT_NE(sched->Param("frequency"), nullptr);
  EXPECT_EQ(sched->Param("frequency")->Enum,
            (std::vector<std::string>{"ONCE", "DAILY", "WEEKLY", "MONTHLY"}));

  EXPECT_EQ(m.Find("monitor.assets.create")->Risk, "write");
  EXPECT_EQ(m.Find("discovery.flow.delete")->Action, "discovery.flow.deleteFlow");
  EXPECT_EQ(m.Find("discovery.flow.delete")->Risk, "destructive");
  EXPECT_EQ(m.Find("discovery.run.start")->Action, "discovery.schedule.forceRun");
}

TEST(Embedded, SameResultOnEveryCall) {
  // Comparing addresses proves that one object is shared, not that two equal ones were made.
  EXPECT_EQ(&Embedded(), &Embedded());
  EXPECT_FALSE(EmbeddedBytes().empty());
}

// The records made at build time are the ones the embedded bytes decode to,
// field for field: numeric and text defaults, texts with escapes, absent and
// present executions included.
TEST(Embedded, BuildTimeRecordsEqualTheDecodedBytes) {
  const drova::Result<Manifest> parsed = Parse(EmbeddedBytes());
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  ASSERT_TRUE(Embedded().ok());
  // The whole-manifest comparison below only answers yes or no, so the counts are compared first
  // to give a failure that says more.
  EXPECT_EQ(Embedded().value().Capabilities.size(), parsed->Capabilities.size());
  EXPECT_TRUE(Embedded().value() == *parsed);
}

}  // namespace
}  // namespace drova::manifest
