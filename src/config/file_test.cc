/*
 * Tests the choice of directory, the serialized layout, the save and load round trip and the error
 * texts for broken files. Most cases come from tables, and those that touch the disk use a
 * temporary directory named through DROVA_CONFIG_DIR in a fake environment, so the user's own
 * configuration is not involved.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "testing/temp_dir.h"

namespace drova::config {
namespace {

using drova::testing::Mode;
using drova::testing::ReadText;
using drova::testing::TempDir;
using drova::testing::WriteText;

TEST(Dir, FirstMatchWins) {
  struct Case {
    std::string name;
    std::map<std::string, std::string, std::less<>> vars;
    std::string home, want;
  };
  // The first case sets both variables and a home, so it proves precedence as well; its doubled
  // and trailing slashes would vanish if the path were cleaned.
  const Case cases[] = {
      {"explicit directory as given", {{"DROVA_CONFIG_DIR", "/c//x/"}, {"XDG_CONFIG_HOME", "/x"}},
       "/h", "/c//x/"},
      {"XDG base, cleaned", {{"XDG_CONFIG_HOME", "/x/./y/"}}, "/h", "/x/y/drova"},
      {"empty variables count as unset", {{"DROVA_CONFIG_DIR", ""}, {"XDG_CONFIG_HOME", ""}},
       "/home/u", "/home/u/.config/drova"},
      {"no home", {}, "", ".drova"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Env env = FakeEnv(c.vars, c.home, "/");
    EXPECT_EQ(Dir(env), c.want);
  }
  // Unlike Dir, FilePath joins and so cleans: the trailing slash must not show up doubled before
  // the file name.
  EXPECT_EQ(FilePath(FakeEnv({{"DROVA_CONFIG_DIR", "/c/x/"}}, "", "/")), "/c/x/config.yaml");
}

// Profiles are inserted out of name order, so the layout test also shows that the output is
// sorted.
File sampleFile() {
  File f;
  f.current_profile = "work";
  f.profiles["work"] = {"https://drova.example.com", "acme", "json", "45s"};
  f.profiles["blank"] = {};
  f.profiles["lab"] = {"http://127.0.0.1:4400", "", "yaml", ""};
  // Each text here would change meaning if written plain: a name some YAML readers take for a
  // boolean, two numbers, a nested mapping and a comment. They must come out quoted.
  f.profiles["yes"] = {"123", "a: b", "#x", "0"};
  return f;
}

TEST(SaveFile, WritesTheExactLayout) {
  EXPECT_EQ(SerializeFile(sampleFile()),
            "currentProfile: work\n"
            "profiles:\n"
            "    blank:\n"
            "        server: \"\"\n"
            "    lab:\n"
            "        server: http://127.0.0.1:4400\n"
            "        output: yaml\n"
            "    work:\n"
            "        server: https://drova.example.com\n"
            "        space: acme\n"
            "        output: json\n"
            "        timeout: 45s\n"
            "    \"yes\":\n"
            "        server: \"123\"\n"
            "        space: \"a: b\"\n"
            "        output: \"#x\"\n"
            "        timeout: \"0\"\n");
  // An empty mapping needs the explicit {}, as a bare "profiles:" would be a null.
  EXPECT_EQ(SerializeFile(File{}), "currentProfile: \"\"\nprofiles: {}\n");
}

TEST(SaveFile, RoundTripsAndCreatesPrivateFiles) {
  TempDir tmp;
  // None of the three levels exists yet, so the mode checks below cover a created parent as well
  // as the last directory.
  const std::string dir = tmp / "a/b/drova";
  const Env env = FakeEnv({{"DROVA_CONFIG_DIR", dir}}, tmp.path(), tmp.path());
  const File want = sampleFile();
  ASSERT_TRUE(SaveFile(want, env).ok());
  EXPECT_EQ(Mode(tmp / "a"), 0700);
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(dir + "/config.yaml"), 0600);
  EXPECT_EQ(ReadText(dir + "/config.yaml"), SerializeFile(want));

  auto got = LoadFile(env);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, want);

  // Rewriting keeps a mode the user chose.
  ::chmod((dir + "/config.yaml").c_str(), 0640);
  // 0640 differs from the 0600 of new files, so a rewrite that applied the default mode would fail
  // the next check. Saving an empty File must also remove the old profiles rather than merge with
  // them.
  ASSERT_TRUE(SaveFile(File{}, env).ok());
  EXPECT_EQ(Mode(dir + "/config.yaml"), 0640);
  EXPECT_EQ(LoadFile(env).value(), File{});
}

// Unknown keys are tried at both levels, `extra` at the top and `color` inside a profile. `q:` has
// no value, yet must still count as a profile with empty fields.
TEST(LoadFile, ReadsWhatUsersWrite) {
  struct Case {
    std::string name, yaml;
    File want;
  };
  const Case cases[] = {
      {"empty file", "", File{}},
      {"null profiles", "currentProfile: x\nprofiles:\n", File{"x", {}}},
      {"unknown keys ignored, two-blank indent, scalars kept as text",
       "extra: [1]\ncurrentProfile: 7\nprofiles:\n  p:\n    server: http://h/\n    timeout: 10\n"
       "    color: red\n  q:\n",
       File{"7", {{"p", Profile{"http://h/", "", "", "10"}}, {"q", Profile{}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteText(tmp / "config.yaml", c.yaml);
    auto got = LoadFile(FakeEnv({{"DROVA_CONFIG_DIR", tmp.path()}}, "", "/"));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }

  TempDir none;
  // Here the directory is missing too, not just the file; that must read as an empty File and not
  // as an error.
  auto missing = LoadFile(FakeEnv({{"DROVA_CONFIG_DIR", none / "nope"}}, "", "/"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, File{});
}

// Parser errors name line and column, decoder errors a line and the dotted path of the field. In
// the first case column 18 is the second colon: 14 letters, a colon, a blank and "a" come before
// it.
TEST(LoadFile, Failures) {
  struct Case {
    std::string name, yaml, want;  // want follows "parse PATH: "
  };
  const Case cases[] = {
      {"syntax", "currentProfile: a: b\n",
       "line 1, column 18: mapping values are not allowed in this context"},
      // A server without its closing quote must not swallow the profiles
      // after it, wherever the next quote is.
      {"unterminated quote",
       "currentProfile: dev\nprofiles:\n    dev:\n        server: \"http://x\n    other:\n"
       "        server: http://y\n",
       "line 7, column 1: found unexpected end of stream while scanning a quoted scalar at line 4, "
       "column 17"},
      {"unterminated quote up to a later quoted value",
       "currentProfile: dev\nprofiles:\n    dev:\n        server: \"http://x\n    other:\n"
       "        server: \"http://y\"\n",
       "line 5, column 5: not indented enough to continue the quoted text at line 4, column 17 "
       "(missing closing quote?)"},
      {"unterminated quote up to a quote that ends a line",
       "currentProfile: dev\nprofiles:\n    dev:\n        server: \"http://x\n    other:\n"
       "        server: http://y\"\n",
       "line 5, column 5: not indented enough to continue the quoted text at line 4, column 17 "
       "(missing closing quote?)"},
      {"profiles is a list", "profiles: [a]\n", "line 1: profiles: expected a mapping, found a list"},
      {"field is a mapping", "profiles:\n    p:\n        server: {a: 1}\n",
       "line 3: profiles.p.server: expected a text, found a mapping"},
      {"document is a text", "hello\n", "line 1: document: expected a mapping, found a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp / "config.yaml";
    WriteText(path, c.yaml);
    auto got = LoadFile(FakeEnv({{"DROVA_CONFIG_DIR", tmp.path()}}, "", "/"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "parse " + path + ": " + c.want);
    // The wrapped error must remain reachable as the cause, not survive only as part of the
    // message.
    EXPECT_NE(got.error().cause, nullptr);
    EXPECT_EQ(ReadText(path), c.yaml);
  }

  TempDir tmp;
  // A directory in the file's place makes the read itself fail, which must not pass for a missing
  // file. The message has no "parse" prefix, as parsing is never reached.
  std::filesystem::create_directories(tmp / "config.yaml");
  auto dir = LoadFile(FakeEnv({{"DROVA_CONFIG_DIR", tmp.path()}}, "", "/"));
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "read " + (tmp / "config.yaml") + ": is a directory");
}

}  // namespace
}  // namespace drova::config
