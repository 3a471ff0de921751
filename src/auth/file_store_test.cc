/*
 * Runs the file store against real files in temporary folders, checking the exact bytes and modes
 * on disk as well as what the calls return. The tests cover the written layout, the set, get and
 * delete cycle, refusal of files and folders open to others, hand-written input and malformed
 * input. Where an operation must fail, the file is read again afterwards to show that it was left
 * as it was.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "auth/store.h"
#include "testing/temp_dir.h"

namespace drova::auth {
namespace {

using drova::testing::Mode;
using drova::testing::ReadText;
using drova::testing::TempDir;
using drova::testing::WritePrivate;
using drova::testing::WriteText;

TEST(FileStore, WritesTheExactLayout) {
  std::map<std::string, Credential, std::less<>> entries;
  entries["work"] = {"dss_abc", "session"};
  entries["default"] = {"eyJx", "cookie"};
  // Both yes and 123 must come out quoted, or a YAML reader could take them for a boolean and a
  // number. The empty scheme is written as it stands, because the bearer default is applied by Set
  // and not by the serializer.
  entries["yes"] = {"123", ""};
  // default comes before work although it was added later, since the map sorts by name.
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
  // A second Set for the same profile replaces token and scheme together and leaves work alone.
  ASSERT_TRUE(store.Set("default", {"tok-2", "cookie"}).ok());
  // Neither cfg nor cfg/drova existed, so the first Set had to create both levels, each closed to
  // other users.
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
  ASSERT_TRUE(store.Delete("nobody").ok());
  EXPECT_EQ(ReadText(store.Path()),
            "credentials:\n    work:\n        token: dss_x\n        scheme: session\n");
  EXPECT_EQ(Mode(store.Path()), 0600);
}

TEST(FileStore, RefusesAFileOthersCanReadOrReplace) {
  TempDir tmp;
  const std::string path = tmp / "cfg/credentials.yaml";
  const std::string stored = "credentials:\n    p:\n        token: tok\n        scheme: bearer\n";
  FileStore store(tmp / "cfg");
  ASSERT_TRUE(store.Set("p", {"tok", "bearer"}).ok());

  // Get returns a credential, so its wrapper drops the value and keeps the error; that gives the
  // three operations one signature.
  const std::function<Result<void>()> ops[] = {
      [&]() -> Result<void> {
        auto got = store.Get("p");
        if (!got) return std::move(got).error();
        return {};
      },
      [&] { return store.Set("p", {"new", "bearer"}); },
      [&] { return store.Delete("p"); },
  };
  // Runs every operation against the file as it is now. Each must fail with the same text and
  // hint, and the stored bytes must be unchanged at the end.
  auto refused = [&](const std::string& want, const std::string& hint) {
    for (const auto& op : ops) {
      Result<void> r = op();
      // A failed ASSERT leaves only this lambda, so the test goes on with the next state.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, Kind::Runtime);
      EXPECT_FALSE(r.error().plain);
      EXPECT_EQ(r.error().text(), want);
      EXPECT_EQ(r.error().hint, hint);
    }
    EXPECT_EQ(ReadText(path), stored);
  };
  // Each mode adds a single bit to 0600: group read, other read, group write, other write. One
  // alone must be enough for a refusal.
  for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0620}, mode_t{0602}}) {
    SCOPED_TRACE(mode);
    ::chmod(path.c_str(), mode);
    refused("credentials file " + path + " can be read or changed by other users",
            "run `chmod 600 " + path + "`");
  }
  ::chmod(path.c_str(), 0600);

  // A folder others may write to lets them swap the file or the link.
  ::chmod((tmp / "cfg").c_str(), 0777);
  // The file is back at 0600, so the refusal comes from the folder alone; 0777 carries no sticky
  // bit that would let it pass.
  refused("credentials file " + path + " is in a folder other users can change (" + (tmp / "cfg") + ")",
          "run `chmod go-w " + (tmp / "cfg") + "`");
  ::chmod((tmp / "cfg").c_str(), 0700);

  // A link into a folder that another user owns.
  if (::geteuid() == 0) {
    const std::string theirs = tmp / "theirs";
    std::filesystem::create_directories(theirs);
    WritePrivate(theirs + "/credentials.yaml", stored);
    ::chown(theirs.c_str(), 65534, 65534);
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink((theirs + "/credentials.yaml").c_str(), path.c_str()), 0);
    // Only the target's folder changed hands; the link's own folder and the file still belong to
    // root. This passes only if the link is resolved and the folder behind it is checked too.
    refused("credentials file " + path + " is in a folder of another user (" + theirs + ")",
            "keep credentials in a folder of your own (see DROVA_CONFIG_DIR)");
    // And a file that another user owns.
    ::chown(theirs.c_str(), 0, 0);
    ::chown((theirs + "/credentials.yaml").c_str(), 65534, 65534);
    // With the folder back in root's hands, the check gets as far as the file's owner.
    refused("credentials file " + path + " belongs to another user",
            "remove it and store the credential again with `drova auth login`");
  }
}

// The default is stored in the file itself, not merely filled in on reading.
TEST(FileStore, SetWithoutSchemeStoresBearer) {
  TempDir tmp;
  FileStore store(tmp.path());
  ASSERT_TRUE(store.Set("p", {"t", ""}).ok());
  EXPECT_EQ(ReadText(store.Path()), "credentials:\n    p:\n        token: t\n        scheme: bearer\n");
}

TEST(FileStore, ReadsHandWrittenEntries) {
  TempDir tmp;
  WritePrivate(tmp / "credentials.yaml",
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
  // notoken has a scheme but no token, and empty is a null instead of a mapping. Both must read as
  // no credential, just like a missing profile, and without an error.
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

  WritePrivate(tmp / "credentials.yaml", "# no credentials key\n");
  // A document with nothing but a comment has no mapping at its root, yet it must read as no
  // entries.
  EXPECT_EQ(store.Get("x").value(), Credential{});
}

// The folder is missing as well, so an edit that removes nothing still has to create both folder
// and file.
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
  // An empty dir makes Path ask the given environment, where XDG_CONFIG_HOME is used ahead of the
  // home folder.
  FileStore store("", env);
  EXPECT_EQ(store.Path(), tmp / "xdg/drova/credentials.yaml");
  ASSERT_TRUE(store.Set("p", {"t", "bearer"}).ok());
  EXPECT_EQ(Mode(tmp / "xdg/drova"), 0700);
}

// Set and Delete parse before they edit, so they must fail with the same message as Get and leave
// the text for the user to repair.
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
    WritePrivate(path, c.yaml);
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
