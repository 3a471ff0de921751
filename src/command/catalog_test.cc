/*
 * Checks the parts of the catalogue and of the server check that need no runtime, server or
 * stream. Manifests and outcomes are built by hand and passed straight to moduleRows, probeArgs
 * and probeState. Because nothing is parsed, a manifest here can hold a capability whose module it
 * does not declare.
 */
#include "command/catalog.h"

#include <gtest/gtest.h>

#include "command/check.h"

namespace drova::command {
namespace {

// The remaining fields keep their defaults; moduleRows reads Module, and the ID just tells the
// entries apart.
manifest::Capability cap(std::string id, std::string module) {
  manifest::Capability c;
  c.ID = std::move(id);
  c.Module = std::move(module);
  return c;
}

TEST(ModuleRows, DeclaredModulesOnlySortedByName) {
  manifest::Manifest m;
  // Declared out of name order, so the expected order must come from the sort.
  m.Modules = {{"zeta", "last"}, {"empty", "nothing yet"}, {"alpha", "first"}};
  m.Capabilities = {cap("zeta.a.b", "zeta"), cap("ghost.a.b", "ghost"), cap("alpha.a.b", "alpha"),
                    cap("zeta.a.c", "zeta")};
  // Flattens the rows to one text, so a single comparison covers their number, order, counts and
  // states.
  auto names = [](const std::vector<json::Object>& rows) {
    std::string out;
    for (const auto& r : rows) {
      out += r.at("module").asString() + ":" + json::Write(r.at("capabilities")) + ":" +
             r.at("state").asString() + ";";
    }
    return out;
  };
  // A module of capabilities that the manifest does not declare is never shown.
  EXPECT_EQ(names(moduleRows(m, false)), "alpha:1:exposed;zeta:2:exposed;");
  EXPECT_EQ(names(moduleRows(m, true)),
            "alpha:1:exposed;empty:0:declared, no capabilities;zeta:2:exposed;");
  // Row 1 is "empty", since "alpha" sorts first. The flattened text leaves the summary out, so it
  // is checked here.
  EXPECT_EQ(moduleRows(m, true)[1].at("summary").asString(), "nothing yet");
}

TEST(ProbeArgs, RequiredParametersOnlyWithAPlaceholderPerType) {
  manifest::Capability c;
  auto param = [&](std::string name, std::string type, bool required) {
    manifest::Param p;
    p.Name = std::move(name);
    p.Type = std::move(type);
    p.Required = required;
    c.Params.push_back(std::move(p));
  };
  param("assetId", "string", true);
  param("limit", "integer", true);
  param("ratio", "number", true);
  param("dryRun", "boolean", true);
  param("query", "object", true);
  param("ids", "array", true);
  param("odd", "uuid", true);
  param("optional", "string", false);
  // The expected keys are in alphabetical order, not the order of declaration. "uuid" matches no
  // branch of probeArgs and keeps the text placeholder, and the optional parameter is absent.
  EXPECT_EQ(json::Write(probeArgs(c)),
            R"({"assetId":"__probe__","dryRun":false,"ids":[],"limit":1,"odd":"__probe__",)"
            R"("query":{},"ratio":1})");
  EXPECT_TRUE(probeArgs(manifest::Capability{}).empty());
}

TEST(ProbeState, FiveStates) {
  struct Case {
    std::string_view name;
    Result<transport::Response> outcome;
    std::string want;
  };
  // Every such error carries a code, yet the expected "unknown: slow down" has none: probeState
  // uses the bare message.
  auto err = [](Kind k, std::string msg) { return Error{k, std::move(msg), "CODE"}; };
  // Contains "no action", the words that turn a usage error into MISSING, to prove that a plain
  // error is never searched for them.
  Error plain = errs::Plain("read response: no action today");
  const Case cases[] = {
      {"answer", transport::Response{}, "ok"},
      {"refused arguments", err(Kind::Usage, "monitor.assets.getOne rejected the parameters"),
       "ok (validated)"},
      {"missing service", err(Kind::Usage, R"(the server has no action "a.b")"), "MISSING"},
      {"not signed in", err(Kind::Auth, "no token"), "ok (auth-gated)"},
      {"not allowed", err(Kind::Permission, "forbidden"), "ok (auth-gated)"},
      {"rate limited, without the code", err(Kind::RateLimited, "slow down"), "unknown: slow down"},
      {"timeout", err(Kind::Timeout, "request timed out after 1s"),
       "unknown: request timed out after 1s"},
      {"a plain error is never a missing action", plain,
       "unknown: read response: no action today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probeState(c.outcome), c.want);
  }
}

}  // namespace
}  // namespace drova::command
