/*
 * Runs Resolve against a small home directory on disk and checks the merged values together with
 * their source and origin. World supplies the paths and a fake environment, the tests write the
 * config and project files they need, and expectValue compares one setting. The table-driven tests
 * build a new World per case, while LayersInOrder and BrokenFilesStopResolution rewrite files in a
 * single World, so the order of their steps matters.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.h"
#include "testing/temp_dir.h"

namespace drova::config {
namespace {

using std::chrono::seconds;
using drova::testing::TempDir;
using drova::testing::WriteText;
using Vars = std::map<std::string, std::string, std::less<>>;

// A home with a project two levels above the working directory.
struct World {
  // Members are initialized in the order they are declared, and the paths build on tmp and on one
  // another, so this order must stay.
  TempDir tmp;
  std::string home = tmp / "home/u";
  std::string proj = home + "/proj";
  std::string cwd = proj + "/src/pkg";
  std::string cfg_dir = home + "/.config/drova";
  std::string cfg_path = cfg_dir + "/config.yaml";
  std::string env_path = proj + "/.drova.env";

  // This creates the working directory and its parents but neither settings file, so a new World
  // stands for a user with nothing configured.
  World() { std::filesystem::create_directories(cwd); }
  Env env(Vars vars = {}) const { return FakeEnv(std::move(vars), home, cwd); }
};

void expectValue(const Value& got, const std::string& value, Source source,
                 const std::string& origin) {
  EXPECT_EQ(got.value, value);
  // Comparing names instead of enum values makes a mismatch readable in the test output.
  EXPECT_EQ(SourceName(got.source), SourceName(source));
  EXPECT_EQ(got.origin, origin);
}

TEST(Resolve, NothingConfiguredGivesDefaults) {
  World w;
  auto cfg = Resolve(Flags{}, w.env());
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  EXPECT_EQ(cfg->profile, "default");
  expectValue(cfg->server, "http://127.0.0.1:4400", Source::Default, "");
  expectValue(cfg->space, "", Source::Default, "");
  expectValue(cfg->output, "", Source::Default, "");
  expectValue(cfg->token, "", Source::Default, "");
  EXPECT_EQ(cfg->timeout, seconds(30));
  EXPECT_FALSE(cfg->insecure);
  EXPECT_EQ(cfg->config_dir, w.cfg_dir);
  // Neither file exists here, and consulted lists just the files that were found.
  EXPECT_TRUE(cfg->consulted.empty());
  EXPECT_EQ(cfg->space.Display(), "-");
}

TEST(Resolve, LayersInOrder) {
  World w;
  WriteText(w.cfg_path,
            "currentProfile: work\n"
            "profiles:\n"
            "    work:\n"
            "        server: https://work.example/\n"
            "        space: team\n"
            "        output: yaml\n"
            "        timeout: 1m30s\n"
            "    other:\n"
            "        server: https://other.example\n");
  // DROVA_OUTPUT is present but empty, so output has to come from the profile's "yaml" below.
  WriteText(w.env_path, "export DROVA_SPACE='acme'\nDROVA_TOKEN=\"from-project\"\nDROVA_OUTPUT=\n");
  const std::string work = w.cfg_path + "#work";

  // Project beats profile; an empty project value counts as absent.
  auto cfg = Resolve(Flags{}, w.env());
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  EXPECT_EQ(cfg->profile, "work");
  // The trailing slash in the file is trimmed after the layers are applied, so source and origin
  // stay those of the profile.
  expectValue(cfg->server, "https://work.example", Source::Profile, work);
  expectValue(cfg->space, "acme", Source::Project, w.env_path);
  expectValue(cfg->output, "yaml", Source::Profile, work);
  expectValue(cfg->token, "from-project", Source::Project, w.env_path);
  EXPECT_EQ(cfg->timeout, seconds(90));
  // The project file comes first because Resolve records it before it looks for the config file.
  EXPECT_EQ(cfg->consulted, (std::vector<std::string>{w.env_path, w.cfg_path}));

  // Environment beats project; an empty variable counts as absent.
  cfg = Resolve(Flags{}, w.env({{"DROVA_SPACE", "envspace"}, {"DROVA_TOKEN", ""},
                                {"DROVA_SERVER", "http://env.example//"}}));
  ASSERT_TRUE(cfg.ok());
  expectValue(cfg->server, "http://env.example", Source::Env, "DROVA_SERVER");
  expectValue(cfg->space, "envspace", Source::Env, "DROVA_SPACE");
  // The empty DROVA_TOKEN variable does not hide the project's token.
  expectValue(cfg->token, "from-project", Source::Project, w.env_path);

  // Flags beat everything.
  Flags flags;
  flags.server = "https://flag.example/";
  flags.space = "flagspace";
  flags.output = "json";
  flags.token = "tok";
  flags.timeout = "5s";
  cfg = Resolve(flags, w.env({{"DROVA_SPACE", "envspace"}, {"DROVA_TIMEOUT", "7s"}}));
  ASSERT_TRUE(cfg.ok());
  expectValue(cfg->server, "https://flag.example", Source::Flag, "");
  expectValue(cfg->space, "flagspace", Source::Flag, "");
  expectValue(cfg->output, "json", Source::Flag, "");
  expectValue(cfg->token, "tok", Source::Flag, "");
  // The flag's 5s beats both the variable's 7s and the profile's 1m30s.
  EXPECT_EQ(cfg->timeout, seconds(5));

  // A profile without space falls back to the default, with no origin.
  flags = Flags{};
  // The flag overrides currentProfile, which still names "work" in the file.
  flags.profile = "other";
  // Rewriting the project file drops its DROVA_SPACE line. As "other" has no space either, nothing
  // above the default is left for that setting.
  WriteText(w.env_path, "DROVA_OUTPUT=csv\n");
  cfg = Resolve(flags, w.env());
  ASSERT_TRUE(cfg.ok());
  expectValue(cfg->server, "https://other.example", Source::Profile, w.cfg_path + "#other");
  expectValue(cfg->space, "", Source::Default, "");
  expectValue(cfg->output, "csv", Source::Project, w.env_path);
  // The 1m30s belongs to "work" and must not carry over to another profile.
  EXPECT_EQ(cfg->timeout, seconds(30));
}

TEST(Resolve, ProfileSelectionOrder) {
  struct Case {
    std::string name, flag;
    Vars vars;
    std::string project, current, want;
  };
  // Going down the table, the winner of the case before is taken away, by an empty text or by
  // leaving the key out, so the next source must take over.
  const Case cases[] = {
      {"flag", "f", {{"DROVA_PROFILE", "e"}}, "DROVA_PROFILE=p\n", "c", "f"},
      {"environment", "", {{"DROVA_PROFILE", "e"}}, "DROVA_PROFILE=p\n", "c", "e"},
      {"project file", "", {{"DROVA_PROFILE", ""}}, "DROVA_PROFILE=p\n", "c", "p"},
      {"current profile", "", {}, "OTHER=1\n", "c", "c"},
      {"built-in name", "", {}, "", "", "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    WriteText(w.env_path, c.project);
    // The quotes make an empty current value an empty text, which Resolve skips like an absent
    // one.
    WriteText(w.cfg_path, "currentProfile: \"" + c.current + "\"\n");
    Flags flags;
    flags.profile = c.flag;
    auto cfg = Resolve(flags, w.env(c.vars));
    ASSERT_TRUE(cfg.ok()) << cfg.error().text();
    EXPECT_EQ(cfg->profile, c.want);
    // None of these profiles exists: that is not an error.
    expectValue(cfg->server, "http://127.0.0.1:4400", Source::Default, "");
  }
}

TEST(Resolve, ProjectFileInHomeIsIgnored) {
  World w;
  WriteText(w.home + "/.drova.env", "DROVA_SPACE=leak\n");
  // The working directory is home itself, so the project search stops before it looks for a file.
  auto cfg = Resolve(Flags{}, FakeEnv({}, w.home, w.home));
  ASSERT_TRUE(cfg.ok());
  expectValue(cfg->space, "", Source::Default, "");
  EXPECT_TRUE(cfg->consulted.empty());
}

TEST(Resolve, InsecureCanOnlyBeSwitchedOn) {
  struct Case {
    std::string name;
    bool flag;
    std::string var, project;
    bool want;
  };
  // Unlike the layered settings, a false value higher up does not hide a true one below: the
  // variable "false" with the project's "yes" gives true. "enabled" and "2" are not among the
  // words isTruthy knows.
  const Case cases[] = {
      {"nothing", false, "", "", false},
      {"flag", true, "false", "no", true},
      {"variable", false, " TRUE ", "", true},
      {"false variable does not hide truthy project key", false, "false", "yes", true},
      {"untruthy words", false, "enabled", "2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    WriteText(w.env_path, "DROVA_INSECURE=" + c.project + "\n");
    Flags flags;
    flags.insecure = c.flag;
    auto cfg = Resolve(flags, w.env({{"DROVA_INSECURE", c.var}}));
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->insecure, c.want);
  }
}

TEST(Resolve, Timeouts) {
  struct Case {
    std::string flag, var, project, profile;
    // An empty optional marks a case that must fail, with err as the full message.
    std::optional<util::Duration> want;
    std::string err;
  };
  // "0" is accepted without a unit, but "10" is not. The third case sets two layers, and the
  // project's 250ms beats the profile's 10s.
  const Case cases[] = {
      {"0", "", "", "", util::Duration::zero(), ""},
      {"", "1m30s", "", "", seconds(90), ""},
      {"", "", "250ms", "10s", std::chrono::milliseconds(250), ""},
      {"", "", "", "2h", std::chrono::hours(2), ""},
      {"10", "", "", "", std::nullopt, R"(invalid timeout "10": time: missing unit in duration "10")"},
      {"", "", "", "soon", std::nullopt, R"(invalid timeout "soon": time: invalid duration "soon")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + "|" + c.var + "|" + c.project + "|" + c.profile);
    World w;
    WriteText(w.env_path, "DROVA_TIMEOUT=" + c.project + "\n");
    // Nothing selects a profile in these cases, so the built-in name "default" is used and this
    // entry applies.
    WriteText(w.cfg_path, "profiles:\n    default:\n        timeout: \"" + c.profile + "\"\n");
    Flags flags;
    flags.timeout = c.flag;
    auto cfg = Resolve(flags, w.env({{"DROVA_TIMEOUT", c.var}}));
    if (c.want) {
      ASSERT_TRUE(cfg.ok()) << cfg.error().text();
      EXPECT_EQ(cfg->timeout, *c.want);
    } else {
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(cfg.error().text(), c.err);
    }
  }
}

TEST(Resolve, BrokenFilesStopResolution) {
  World w;
  WriteText(w.env_path, "DROVA_SPACE=a\n\nnot a pair\n");
  auto cfg = Resolve(Flags{}, w.env());
  ASSERT_FALSE(cfg.ok());
  // The blank second line is counted, so the bad line is number 3.
  EXPECT_EQ(cfg.error().text(), w.env_path + ":3: expected KEY=VALUE");

  WriteText(w.cfg_path, "profiles: [\n");
  // The project file is still broken, but the config file is loaded first, so its error is the one
  // reported.
  cfg = Resolve(Flags{}, w.env());
  ASSERT_FALSE(cfg.ok());
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(cfg.error().text().rfind("parse " + w.cfg_path + ": line ", 0), 0u)
      << cfg.error().text();
}

}  // namespace
}  // namespace drova::config
