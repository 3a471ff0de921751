#include <filesystem>

#include <gtest/gtest.h>

#include "auth/store.h"
#include "config/test_tempdir.h"

namespace drova::auth {
namespace {

using config::testing::Mode;
using config::testing::ReadText;
using config::testing::TempDir;
using config::testing::WriteText;

TEST(FileStore, WritesTheExactLayout) {
  std::map<std::string, Credential, std::less<>> entries;
  entries["work"] = {"dss_abc", "session"};
  entries["default"] = {"eyJx", "cookie"};
  entries["yes"] = {"123", ""};
  EXPECT_EQ(SerializeCredentials(entries),
            "credentials:\n"
            "    default:\n"
            "        token: eyJx\n"
            "        scheme: cookie\n"
            "    work:\n"
            "        token: dss_abc\n"
            "        scheme: session\n"
            "    \"yes\":\n"
            "        token: \"123\"\n"
            "        scheme: \"\"\n");
  EXPECT_EQ(SerializeCredentials({}), "credentials: {}\n");
}

TEST(FileStore, SetGetDelete) {
  TempDir tmp;
  const std::string dir = tmp / "cfg/drova";
  FileStore store(dir);
  EXPECT_EQ(store.Path(), dir + "/credentials.yaml");
  EXPECT_EQ(store.Name(), "credentials file");
  EXPECT_TRUE(store.Available());

  // Nothing stored yet.
  auto none = store.Get("default");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, Credential{});

  ASSERT_TRUE(store.Set("default", {"tok-1", ""}).ok());
  ASSERT_TRUE(store.Set("work", {"dss_x", "session"}).ok());
  ASSERT_TRUE(store.Set("default", {"tok-2", "cookie"}).ok());
  EXPECT_EQ(Mode(tmp / "cfg"), 0700);
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(store.Path()), 0600);
  EXPECT_EQ(store.Get("default").value(), (Credential{"tok-2", "cookie"}));
  EXPECT_EQ(store.Get("work").value(), (Credential{"dss_x", "session"}));

  ASSERT_TRUE(store.Delete("default").ok());
  EXPECT_EQ(store.Get("default").value(), Credential{});
  EXPECT_EQ(ReadText(store.Path()),
            "credentials:\n    work:\n        token: dss_x\n        scheme: session\n");

  // Deleting what is not there rewrites the same entries.
  ::chmod(store.Path().c_str(), 0640);
  ASSERT_TRUE(store.Delete("nobody").ok());
  EXPECT_EQ(ReadText(store.Path()),
            "credentials:\n    work:\n        token: dss_x\n        scheme: session\n");
  EXPECT_EQ(Mode(store.Path()), 0640);
}

TEST(FileStore, SetWithoutSchemeStoresBearer) {
  TempDir tmp;
  FileStore store(tmp.path());
  ASSERT_TRUE(store.Set("p", {"t", ""}).ok());
  EXPECT_EQ(ReadText(store.Path()), "credentials:\n    p:\n        token: t\n        scheme: bearer\n");
}

TEST(FileStore, ReadsHandWrittenEntries) {
  TempDir tmp;
  WriteText(tmp / "credentials.yaml",
            "other: 1\n"
            "credentials:\n"
            "  noscheme: {token: abc}\n"
            "  odd: {token: abc, scheme: basic}\n"
            "  notoken: {scheme: session}\n"
            "  empty:\n");
  FileStore store(tmp.path());
  struct Case {
    std::string profile;
    Credential want;
  };
  const Case cases[] = {
      {"noscheme", {"abc", "bearer"}},
      {"odd", {"abc", "basic"}},
      {"notoken", {}},
      {"empty", {}},
      {"missing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    auto got = store.Get(c.profile);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  // An unrecognised scheme is kept, and presented as a bearer token.
  EXPECT_EQ(store.Get("odd")->Header().name, "Authorization");

  WriteText(tmp / "credentials.yaml", "# no credentials key\n");
  EXPECT_EQ(store.Get("x").value(), Credential{});
}

TEST(FileStore, DeleteCreatesAMissingFile) {
  TempDir tmp;
  FileStore store(tmp / "new");
  ASSERT_TRUE(store.Delete("default").ok());
  EXPECT_EQ(ReadText(store.Path()), "credentials: {}\n");
  EXPECT_EQ(Mode(store.Path()), 0600);
}

TEST(FileStore, EmptyDirMeansTheConfigurationDirectory) {
  TempDir tmp;
  const config::Env env = config::FakeEnv({{"XDG_CONFIG_HOME", tmp / "xdg"}}, tmp / "home", "/");
  FileStore store("", env);
  EXPECT_EQ(store.Path(), tmp / "xdg/drova/credentials.yaml");
  ASSERT_TRUE(store.Set("p", {"t", "bearer"}).ok());
  EXPECT_EQ(Mode(tmp / "xdg/drova"), 0700);
}

TEST(FileStore, MalformedFileIsReportedAndKept) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yaml";
  struct Case {
    std::string name, yaml, want;  // want follows "parse PATH: "
  };
  const Case cases[] = {
      {"syntax", "credentials: [\n", "line 2, column 1: did not find expected node content"},
      {"credentials is a text", "credentials: none\n",
       "line 1: credentials: expected a mapping, found a text"},
      {"token is a list", "credentials:\n    p:\n        token: [a]\n",
       "line 3: credentials.p.token: expected a text, found a list"},
  };
  FileStore store(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path, c.yaml);
    const std::string want = "parse " + path + ": " + c.want;
    auto got = store.Get("p");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), want);
    auto set = store.Set("p", {"t", "bearer"});
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().text(), want);
    auto del = store.Delete("p");
    ASSERT_FALSE(del.ok());
    EXPECT_EQ(del.error().text(), want);
    EXPECT_EQ(ReadText(path), c.yaml);
  }
}

}  // namespace
}  // namespace drova::auth
