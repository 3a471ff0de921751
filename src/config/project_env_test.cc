/*
 * Pins down how project env files are parsed and found, and which words isTruthy accepts. The
 * parser and search tests work on real files in temporary directories, so reading and path
 * handling are covered too. The search test grows one directory tree step by step, so its
 * expectations depend on the files written before them and cannot be reordered freely.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.h"
#include "testing/temp_dir.h"

namespace drova::config {
namespace {

using drova::testing::TempDir;
using drova::testing::WriteText;
using Map = std::map<std::string, std::string>;

TEST(ParseEnvFile, Grammar) {
  struct Case {
    std::string name, text;
    Map want;
  };
  // Lines are split at LF alone, so the CR in the first case goes with the trimming. In the quotes
  // case E keeps its lone quote because unquote needs at least two characters.
  const Case cases[] = {
      {"blank and comment lines, export prefix, trimming",
       "\n# comment\n  export DROVA_SPACE = 'acme'  \n\tDROVA_OUTPUT=json\r\n",
       {{"DROVA_SPACE", "acme"}, {"DROVA_OUTPUT", "json"}}},
      {"value after the first '=' only", "A=b=c==\n", {{"A", "b=c=="}}},
      {"a '#' after a value belongs to it", "A=x # not a comment\n", {{"A", "x # not a comment"}}},
      {"one pair of matching quotes comes off, nothing is unescaped",
       "A=\"x\\n\"\nB='\"q\"'\nC=\"open\nD=\"\"\nE='\nF=\"a'\n",
       {{"A", "x\\n"}, {"B", "\"q\""}, {"C", "\"open"}, {"D", ""}, {"E", "'"}, {"F", "\"a'"}}},
      {"later line wins, keys not validated", "K=1\nK=2\n=v\nexport=x\n",
       {{"K", "2"}, {"", "v"}, {"export", "x"}}},
      {"no final line break", "A=1", {{"A", "1"}}},
      {"'export' without a blank is a key", "exportA=1\n", {{"exportA", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteText(tmp / ".drova.env", c.text);
    auto got = ParseEnvFile(tmp / ".drova.env");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseEnvFile, Failures) {
  TempDir tmp;
  const std::string path = tmp / ".drova.env";
  struct Case {
    std::string name, text, want;
  };
  // "export " is trimmed to "export" before the prefix check, so no prefix comes off and the
  // missing '=' is what fails. "B=" plus 65,534 bytes makes 65,536, the first length refused.
  const Case cases[] = {
      {"third line without '='", "A=1\n# two\nJUSTAKEY\nB=2\n", path + ":3: expected KEY=VALUE"},
      {"'export' and nothing else", "export \n", path + ":1: expected KEY=VALUE"},
      {"a line of 65,536 bytes", "A=1\nB=" + std::string(65534, 'x') + "\n",
       path + ":2: line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path, c.text);
    auto got = ParseEnvFile(path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.want);
  }

  // One byte shorter is fine.
  WriteText(path, "B=" + std::string(65533, 'x') + "\n");
  auto longest = ParseEnvFile(path);
  ASSERT_TRUE(longest.ok()) << longest.error().text();
  EXPECT_EQ(longest->at("B").size(), 65533u);

  // ParseEnvFile passes the read error on unchanged, with no line number.
  auto missing = ParseEnvFile(tmp / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "open " + (tmp / "nope") + ": no such file or directory");
}

TEST(FindProjectEnv, SearchesUpToButNotIntoHome) {
  TempDir tmp;
  const std::string home = tmp / "home/u";
  std::filesystem::create_directories(home + "/proj/a/b");
  WriteText(home + "/.drova.env", "DROVA_SPACE=home\n");
  const Env env = FakeEnv({}, home, home + "/proj/a/b");

  // Nothing below home: the file in home itself is never found.
  EXPECT_EQ(FindProjectEnv("", env), std::nullopt);
  // Home is compared before the file is looked for, so starting there ends the search at once.
  EXPECT_EQ(FindProjectEnv(home, env), std::nullopt);

  // A directory named .drova.env does not count.
  std::filesystem::create_directories(home + "/proj/a/.drova.env");
  EXPECT_EQ(FindProjectEnv("", env), std::nullopt);

  WriteText(home + "/proj/.drova.env", "DROVA_SPACE=proj\n");
  // The search passes the directory of that name in proj/a and goes on to the file in proj.
  EXPECT_EQ(FindProjectEnv("", env), home + "/proj/.drova.env");
  EXPECT_EQ(FindProjectEnv(home + "/proj", env), home + "/proj/.drova.env");

  WriteText(home + "/proj/a/b/.drova.env", "");
  // An empty file still counts, and the nearest one wins over proj's.
  EXPECT_EQ(FindProjectEnv("", env), home + "/proj/a/b/.drova.env");

  // Outside home the search goes on upwards; home elsewhere does not stop it.
  std::filesystem::create_directories(tmp / "srv/x/y");
  WriteText(tmp / "srv/.drova.env", "");
  EXPECT_EQ(FindProjectEnv(tmp / "srv/x/y", env), tmp / "srv/.drova.env");
  EXPECT_EQ(FindProjectEnv(tmp / "srv/x/y", FakeEnv({}, "", "/")), tmp / "srv/.drova.env");
  // With neither a start nor a working directory there is nothing to search.
  EXPECT_EQ(FindProjectEnv("", FakeEnv({}, "", "")), std::nullopt);
}

TEST(IsTruthy, Words) {
  for (std::string_view s : {"1", "on", "yes", "true", " TRUE ", "Yes", "\tOn\n"}) {
    EXPECT_TRUE(isTruthy(s)) << s;
  }
  // Just the ends are trimmed, so "t rue" keeps its inner blank and matches no word.
  for (std::string_view s : {"", "0", "false", "off", "no", "y", "2", "truthy", "t rue"}) {
    EXPECT_FALSE(isTruthy(s)) << s;
  }
}

}  // namespace
}  // namespace drova::config
