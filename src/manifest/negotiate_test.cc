/*
 * Checks the comparison of two manifests from end to end: small manifests are built by hand,
 * passed through Reconcile, and the resulting id lists, flags, summary line and error text are
 * compared with literal values. Most tests share one constant compiled-in manifest, kOurs, and
 * vary the server's side; the compatibility test builds both sides, since there the version is
 * what matters. Nothing is modified between tests, so they can run in any order.
 */
#include "manifest/negotiate.h"

#include <gtest/gtest.h>

namespace drova::manifest {
namespace {

using Ids = std::vector<std::string>;

// A manifest of the given version whose capabilities are (id, action) pairs.
Manifest make(std::string version, std::vector<std::pair<std::string, std::string>> caps) {
  // Capabilities are appended in the order given and duplicates are kept, so unsorted or repeated
  // ids reach Reconcile exactly as a test lists them.
  Manifest m;
  m.ManifestVersion = std::move(version);
  for (auto& [id, action] : caps) {
    Capability c;
    c.ID = id;
    c.Action = action;
    m.Capabilities.push_back(std::move(c));
  }
  return m;
}

// The ids are deliberately out of order here, so a sorted result cannot come from simply walking
// this manifest. The expected counts in the tests below depend on there being four entries.
const Manifest kOurs = make("1.0", {{"m.b.list", "m.b.getMany"},
                                    {"m.a.get", "m.a.getOne"},
                                    {"m.c.drop", "m.c.delete"},
                                    {"m.a.list", "m.a.getMany"}});

TEST(Reconcile, NothingPublishedIsTheEmptyReconciliation) {
  Reconciliation r = Reconcile(kOurs, nullptr);
  EXPECT_EQ(r.ServerVersion, "");
  EXPECT_FALSE(r.Published);
  EXPECT_TRUE(r.Compatible);
  EXPECT_EQ(r.Newer, Ids{});
  EXPECT_EQ(r.Missing, Ids{});
  EXPECT_EQ(r.Rebound, Ids{});
  EXPECT_EQ(r.Summary(), "server publishes no capability manifest; using the embedded one");
  EXPECT_TRUE(r.IncompatibleError("1.0").ok());
}

TEST(Reconcile, SortsNewerMissingAndReboundIds) {
  // Both the new ids (z before a) and the rebound ids (m.c before m.a) arrive in reverse, so the
  // lists match only if Reconcile sorts them. m.a.list keeps its action and must appear in no
  // list.
  Manifest server = make("1.3", {{"z.new", "z.new"},
                                 {"m.c.drop", "m.c.v2.delete"},
                                 {"m.a.list", "m.a.getMany"},
                                 {"a.new", "a.new"},
                                 {"m.a.get", "m.a.fetch"}});
  Reconciliation r = Reconcile(kOurs, &server);
  EXPECT_EQ(r.ServerVersion, "1.3");
  EXPECT_TRUE(r.Published);
  EXPECT_TRUE(r.Compatible);
  EXPECT_EQ(r.Newer, (Ids{"a.new", "z.new"}));
  EXPECT_EQ(r.Missing, (Ids{"m.b.list"}));
  EXPECT_EQ(r.Rebound, (Ids{"m.a.get", "m.c.drop"}));
  // Each count picks its own word ending: 2 gives "capabilities", 1 gives "capability". The
  // rebound part carries no noun.
  EXPECT_EQ(r.Summary(),
            "server manifest v1.3; 2 newer capabilities on the server (use `drova raw <id>`); "
            "1 capability this server does not have; 2 rebound to a different action");
}

TEST(Reconcile, LaterDuplicateIdReplacesTheEarlierOne) {
  // The two duplicates pull in opposite directions. m.b.list ends on our action and m.a.list ends
  // on a foreign one, so keeping the first entry instead would report m.b.list.
  Manifest server = make("1.0", {{"m.b.list", "m.b.old"},
                                 {"m.b.list", "m.b.getMany"},
                                 {"m.a.get", "m.a.getOne"},
                                 {"m.c.drop", "m.c.delete"},
                                 {"m.a.list", "m.a.getMany"},
                                 {"m.a.list", "m.a.other"}});
  Reconciliation r = Reconcile(kOurs, &server);
  EXPECT_EQ(r.Rebound, (Ids{"m.a.list"}));
  EXPECT_EQ(r.Summary(), "server manifest v1.0; 1 rebound to a different action");
}

TEST(Reconcile, SummaryParts) {
  struct Case {
    std::string_view name;
    Manifest server;
    std::string want;
  };
  const Case cases[] = {
      {"identical", kOurs, "server manifest v1.0; in sync"},
      {"one newer and one missing (a renamed id)",
       make("1.0", {{"m.bs.list", "m.b.getMany"},
                    {"m.a.get", "m.a.getOne"},
                    {"m.c.drop", "m.c.delete"},
                    {"m.a.list", "m.a.getMany"}}),
       "server manifest v1.0; 1 newer capability on the server (use `drova raw <id>`); "
       "1 capability this server does not have"},
      {"everything missing", make("1.0", {}),
       "server manifest v1.0; 4 capabilities this server does not have"},
      {"differences keep the order newer, missing, rebound",
       make("1.1", {{"x", "x"}, {"m.a.get", "m.a.zz"}}),
       "server manifest v1.1; 1 newer capability on the server (use `drova raw <id>`); "
       "3 capabilities this server does not have; 1 rebound to a different action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reconcile(kOurs, &c.server).Summary(), c.want);
  }
}

TEST(Reconcile, CompatibilityFollowsTheMajorVersionOnly) {
  struct Case {
    std::string ours, theirs;
    bool compatible;
  };
  // The major version is compared as a whole: "10.0" starts with the same digit as "1.0" yet is
  // incompatible, while "1" without a dot still counts as major 1.
  const Case cases[] = {
      {"1.0", "1.4", true},  {"1.0", "1", true},     {"1.9", "1.0", true},
      {"1.0", "2.1", false}, {"1.0", "10.0", false}, {"2", "2.0.7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours + " vs " + c.theirs);
    Manifest ours = make(c.ours, {});
    Manifest server = make(c.theirs, {});
    Reconciliation r = Reconcile(ours, &server);
    EXPECT_EQ(r.Compatible, c.compatible);
    EXPECT_EQ(r.IncompatibleError(c.ours).ok(), c.compatible);
  }
}

TEST(Reconcile, IncompatibleErrorNamesBothVersionsInFull) {
  // m.a.get matches in id and action, which leaves the other three of our four ids missing.
  Manifest server = make("2.1", {{"m.a.get", "m.a.getOne"}});
  Reconciliation r = Reconcile(kOurs, &server);
  EXPECT_FALSE(r.Compatible);
  // The summary still counts the differences; compatibility is not part of it.
  EXPECT_EQ(r.Summary(), "server manifest v2.1; 3 capabilities this server does not have");
  // Our version is passed in because the Reconciliation stores only the server's.
  drova::Result<void> e = r.IncompatibleError("1.0");
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().plain);
  EXPECT_EQ(e.error().text(),
            "manifest major version mismatch: this binary speaks v1.0, the server publishes "
            "v2.1; upgrade whichever is older");
}

TEST(Plural, CompletesTheWordCapabilit) {
  EXPECT_EQ(plural(0), "ies");
  EXPECT_EQ(plural(1), "y");
  EXPECT_EQ(plural(2), "ies");
  // 51 ends in the digit 1 but still takes the plural, since the rule is exactly one.
  EXPECT_EQ(plural(51), "ies");
}

}  // namespace
}  // namespace drova::manifest
