// Safety end to end: where a stored credential may be sent, which profile a
// command runs with, configuration files under concurrent writers and hostile
// file types, hostile bytes in tokens and answers, and export lines that a
// shell reads back exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/harness_recorder.h"

namespace drova::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program against two recording servers and a private home, then checks what was sent,
// what was printed and what stayed on disk. The fixture writes a configuration with two profiles
// before each test, and a test varies one layer of it: project file, environment, flags or the
// files themselves. Refusals are proved twice where a server is involved, by the message and by a
// recorder that saw no request. Later tests turn to the files, with parallel writers, odd file
// types and interrupted writes, and the last one has real shells evaluate the exported lines.
constexpr std::string_view kStored = "stored-token-0123456789";

// The recorders are members, so both servers run for the whole test and their request lists grow
// across the runs made in it. Tests that loop must compare counts with an earlier value.
class Safety : public ::testing::Test {
 protected:
  TempDir home;
  Recorder own;    // the server of the user's profile
  Recorder other;  // a server a project file names

  std::string dir() const { return home.path() + "/.config/drova"; }

  // The default profile belongs to `own` and the work profile to `other`, each with a token of its
  // own, so the token a server receives tells which profile was used. One test calls this again to
  // restore both files after damaging them.
  void SetUp() override {
    home.write(".config/drova/config.yaml",
               "currentProfile: default\nprofiles:\n    default:\n        server: " + own.url() +
                   "\n    work:\n        server: " + other.url() + "\n",
               0600);
    home.write(".config/drova/credentials.yaml",
               "credentials:\n    default:\n        token: " + std::string(kStored) +
                   "\n        scheme: bearer\n    work:\n        token: work-token-0001\n"
                   "        scheme: bearer\n",
               0600);
  }

  // A project folder whose .drova.env holds `lines`.
  std::string project(const std::string& lines) const {
    // write returns the path of the file; its parent is the folder to pass as the working
    // directory, which is how the program comes to find the project file.
    return fs::path(home.write("proj/.drova.env", lines)).parent_path();
  }

  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                std::optional<std::string> cwd = std::nullopt) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.cwd = std::move(cwd);
    return Exec(home, o);
  }
};

// A plain listing that needs a server and a credential. It serves as the probe wherever a test
// asks whether anything gets sent.
const std::vector<std::string> kList = {"monitor", "assets", "list", "-o", "json"};

// Looks at the latest request and keeps two failures apart: "(no request)" when the server was not
// called, "(none)" when it was called without the header. The header is looked up by its
// lower-case name.
std::string authOf(const Recorder& r) {
  auto reqs = r.requests();
  if (reqs.empty()) return "(no request)";
  auto it = reqs.back().headers.find("authorization");
  return it == reqs.back().headers.end() ? "(none)" : it->second;
}

// The server comes from the project file while the token belongs to the user's default profile.
// That mix is refused with exit code 4 before a connection is made, so both recorders stay empty.
TEST_F(Safety, AProjectFileCannotSendTheStoredCredentialElsewhere) {
  const std::string proj = project("DROVA_SERVER=" + other.url() + "\n");
  RunResult r = run(kList, {}, proj);
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "drova: not sending the stored credential of profile \"default\" to " + other.url() +
                       ", the server set by " + proj + "/.drova.env\n"
                       "  hint: name a profile of that server in the project file (DROVA_PROFILE), "
                       "or give --server or DROVA_SERVER yourself\n");
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(own.requests().empty());

  // env still shows where everything came from.
  RunResult env = run({"env", "-o", "csv", "--no-headers"}, {}, proj);
  EXPECT_EQ(env.code, 0) << env.err;
  EXPECT_NE(env.out.find("server," + other.url() + ",project," + proj + "/.drova.env\n"),
            std::string::npos)
      << env.out;
}

// The counterpart of the refusal: a request goes out when the token comes from the project or the
// environment, when the user names the server by variable or flag, or when the server is the one
// the selected profile already has.
TEST_F(Safety, WhatStillReachesAProjectServer) {
  struct Case {
    std::string name, lines;
    std::map<std::string, std::string> env;
    std::vector<std::string> flags;
    const Recorder* to;
    std::string auth;
  };
  const std::string stored = "Bearer " + std::string(kStored);
  // In the two rows where the user overrides the server, the project file names port 1. Had the
  // project's value won, the run would fail instead of reaching `other`.
  const Case cases[] = {
      {"the project's own token", "DROVA_SERVER=" + other.url() + "\nDROVA_TOKEN=project-token\n", {}, {},
       &other, "Bearer project-token"},
      {"a token from the environment", "DROVA_SERVER=" + other.url() + "\n", {{"DROVA_TOKEN", "env-token"}},
       {}, &other, "Bearer env-token"},
      {"the server from the environment", "DROVA_SERVER=http://127.0.0.1:1\n",
       {{"DROVA_SERVER", other.url()}}, {}, &other, stored},
      {"the server from a flag", "DROVA_SERVER=http://127.0.0.1:1\n", {}, {"--server", other.url()}, &other,
       stored},
      {"the profile's own server with a slash", "DROVA_SERVER=" + own.url() + "//\n", {}, {}, &own, stored},
      {"a profile of that server", "DROVA_PROFILE=work\nDROVA_SERVER=" + other.url() + "\n", {}, {}, &other,
       "Bearer work-token-0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five of the six rows go to the same recorder, so its count is taken before each run and must
    // grow by exactly one.
    const size_t before = c.to->requests().size();
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), kList.begin(), kList.end());
    RunResult r = run(args, c.env, project(c.lines));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(c.to->requests().size(), before + 1);
    EXPECT_EQ(authOf(*c.to), c.auth);
  }
}

TEST_F(Safety, AProjectFileCannotSwitchOffCertificateChecksForTheStoredCredential) {
  // Replaces the fixture's configuration with an https server, since certificate checks mean
  // nothing for plain http. The stored credential from SetUp stays in place.
  home.write(".config/drova/config.yaml",
             "currentProfile: default\nprofiles:\n    default:\n        server: https://127.0.0.1:1\n", 0600);
  const std::string proj = project("DROVA_INSECURE=1\n");
  RunResult r = run(kList, {}, proj);
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "drova: not sending the stored credential of profile \"default\" with certificate "
                   "checks switched off by " + proj + "/.drova.env\n"
                   "  hint: give --insecure or DROVA_INSECURE yourself if you trust this server\n");
  // Given by the user, it applies (and the unreachable port answers).
  r = run(kList, {{"DROVA_INSECURE", "1"}}, proj);
  // Code 1 instead of 4 shows that the refusal no longer applies: the run went on to connect and
  // failed there.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("drova: cannot reach https://127.0.0.1:1\n", 0), 0u) << r.err;
}

// A profile name can come from a flag, the environment or a project file, and the message says
// which, so the user knows where to correct it. Falling back to the default profile would run the
// command with another credential on another server.
TEST_F(Safety, AMistypedProfileIsAnErrorBeforeAnythingIsSent) {
  const std::string hint = "  hint: check the name, or create it with `drova profile set prdo --server URL`\n";
  const std::string names = "existing profiles: default, work\n";
  RunResult r = run({"--profile", "prdo", "monitor", "assets", "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "drova: unknown profile \"prdo\" (from --profile); " + names + hint);
  r = run(kList, {{"DROVA_PROFILE", "prdo"}});
  EXPECT_EQ(r.err, "drova: unknown profile \"prdo\" (from DROVA_PROFILE); " + names + hint);
  const std::string proj = project("DROVA_PROFILE=prdo\n");
  r = run(kList, {}, proj);
  EXPECT_EQ(r.err, "drova: unknown profile \"prdo\" (from " + proj + "/.drova.env); " + names + hint);
  r = run({"--profile", "prdo", "raw", "--action", "a.b.c"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(own.requests().empty());
  EXPECT_TRUE(other.requests().empty());

  // Showing the configuration, and creating the profile, still work.
  EXPECT_EQ(run({"--profile", "prdo", "env"}).code, 0);
  // Commands that show or create configuration must accept an unknown name, or there would be no
  // way to inspect the mistake or to create the profile the hint suggests.
  EXPECT_EQ(run({"--profile", "prdo", "auth", "status"}).code, 0);
  EXPECT_EQ(run({"profile", "set", "prdo", "--server", other.url()}).code, 0);
  r = run({"--profile", "prdo", "monitor", "assets", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Exactly one request in total also confirms that the mistyped runs before it sent nothing here.
  EXPECT_EQ(other.requests().size(), 1u);

  // A profile that only has a stored credential exists.
  r = Exec(home, {"auth", "login", "--profile", "ci"}, "ci-token-000001\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // This profile has a token but no server entry, so the server is given by flag. As the user
  // names it, the stored token may go there.
  r = run({"--profile", "ci", "--server", other.url(), "monitor", "assets", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(authOf(other), "Bearer ci-token-000001");

  // With no files at all there is nothing to choose from.
  TempDir empty;
  RunOptions o;
  o.args = {"--profile", "x", "monitor", "assets", "list"};
  r = Exec(empty, o);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "drova: unknown profile \"x\" (from --profile); no profiles exist\n"
                   "  hint: check the name, or create it with `drova profile set x --server URL`\n");
}

// A line break inside a token would end the Authorization header and turn the rest into a header
// of its own. The check covers both sources, and its message names the one to correct.
TEST_F(Safety, TokensWithControlCharactersAreNeverSent) {
  const std::string hint = "  hint: give the token alone, on one line; `drova auth login` stores it again\n";
  RunResult r = run(kList, {{"DROVA_TOKEN", "tok\r\nX-Injected: 1"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "drova: the credential from DROVA_TOKEN contains a control character\n" + hint);
  // The doubled backslash writes the two characters \n into the file; YAML turns them into a real
  // newline inside double quotes. The control character thus appears only once the file has been
  // parsed.
  home.write(".config/drova/credentials.yaml",
             "credentials:\n    default:\n        token: \"a\\nX-Injected: 1\"\n        scheme: bearer\n", 0600);
  r = run(kList);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "drova: the credential from the credentials file contains a control character\n" + hint);
  EXPECT_TRUE(own.requests().empty());
}

// Following a redirect could carry the request to an address the user did not configure, so a 302
// ends the command with code 1 and no output.
TEST_F(Safety, ARedirectIsAFailure) {
  own.on("monitor.assets.getMany", Canned{302, "", "text/html"});
  RunResult r = run(kList);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "drova: HTTP 302 from monitor.assets.getMany: redirect not followed\n"
                   "  hint: point --server at the address the server redirects to; `drova env` shows "
                   "which layer set it\n");
}

// ---- configuration files ----

TEST_F(Safety, ConcurrentWritersLoseNothing) {
  // Each round starts two processes for the same profile, one writing the configuration and one
  // the credentials, so 20 rounds make 40 writers. Each must read, change and replace its file
  // without dropping what another has just added.
  constexpr int kWriters = 20;
  RunOptions o;
  o.program = "/bin/sh";
  o.args = {"-c",
            "i=0; while [ $i -lt " + std::to_string(kWriters) + " ]; do i=$((i+1)); "
            "\"$0\" profile set p$i --server http://h$i 2>/dev/null & "
            "printf 'tok-%02d\\n' $i | \"$0\" auth login --profile p$i >/dev/null 2>&1 & "
            "done; wait",
            DrovaBin()};
  // Forty processes take turns at one lock, and a sanitized build takes half a
  // second just to start each: this is about lost updates, not about speed.
  o.timeout = std::chrono::milliseconds(180000);
  RunResult r = Exec(home, o);
  // A bare `wait` returns 0 whatever its children did, so this proves only that the script ran to
  // its end. Lost or failed writes show up in the file contents below.
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string config = home.read(".config/drova/config.yaml");
  const std::string creds = home.read(".config/drova/credentials.yaml");
  for (int i = 1; i <= kWriters; ++i) {
    SCOPED_TRACE(i);
    // The colon and the closing newline keep entry 1 from being satisfied by entry 10: "p1:" is
    // not in "p10:", and "h1" must end its line.
    EXPECT_NE(config.find("    p" + std::to_string(i) + ":\n        server: http://h" + std::to_string(i) + "\n"),
              std::string::npos);
    char tok[16];
    // Two digits, as in the script's printf: round 3 stored "tok-03".
    std::snprintf(tok, sizeof tok, "tok-%02d", i);
    EXPECT_NE(creds.find("    p" + std::to_string(i) + ":\n        token: " + tok + "\n"), std::string::npos);
  }
}

// Reading a FIFO without a writer blocks and /dev/zero has no end, so the file type and size must
// be checked before the contents are read. The cases cover reading commands as well as ones that
// would rewrite the file.
TEST_F(Safety, FilesThatAreNotRegularOrFarTooLargeAreRefusedAtOnce) {
  const std::string config = dir() + "/config.yaml";
  const std::string creds = dir() + "/credentials.yaml";
  struct Case {
    std::string name;
    std::string path;
    std::function<void(const std::string&)> make;
    std::vector<std::string> args;
    std::string err;
  };
  auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  auto zero = [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); };
  // truncate extends the existing file without writing data. 17 << 20 is 17825792 bytes, just over
  // the limit of 16 MiB, which is 16777216.
  auto huge = [](const std::string& p) {
    ASSERT_EQ(::truncate(p.c_str(), 17 << 20), 0);
  };
  const Case cases[] = {
      {"config FIFO", config, fifo, {"env"}, "drova: open " + config + ": not a regular file\n"},
      {"config FIFO, profile", config, fifo, {"profile", "set", "a"}, "drova: open " + config + ": not a regular file\n"},
      {"config /dev/zero", config, zero, {"profile", "list"}, "drova: open " + config + ": not a regular file\n"},
      {"config huge", config, huge, {"env"},
       "drova: read " + config + ": larger than 16 MiB; this is not a drova file\n"},
      {"credentials FIFO", creds, fifo, {"auth", "status"}, "drova: open " + creds + ": not a regular file\n"},
      {"credentials FIFO, login", creds, fifo, {"auth", "login"}, "drova: open " + creds + ": not a regular file\n"},
      {"credentials /dev/zero", creds, zero, {"auth", "status"}, "drova: open " + creds + ": not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores both files for the next case. This relies on the unlink at the end of the loop:
    // writing through a leftover FIFO could block, and through the symlink it would go to
    // /dev/zero.
    SetUp();
    // mkfifo and symlink fail if the path exists, so the regular file has to go first. The
    // oversized case keeps it, because truncate needs a file to extend.
    if (c.name.find("huge") == std::string::npos) ::unlink(c.path.c_str());
    c.make(c.path);
    RunOptions o;
    o.args = c.args;
    o.input = "tok\n";
    // Turns a hang into a test failure; a refusal takes no waiting at all.
    o.timeout = std::chrono::milliseconds(5000);
    RunResult r = Exec(home, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    ::unlink(c.path.c_str());
  }
  // A project env file that is a FIFO.
  SetUp();
  const std::string proj = home.path() + "/fifo-proj";
  fs::create_directories(proj);
  ASSERT_EQ(::mkfifo((proj + "/.drova.env").c_str(), 0600), 0);
  RunOptions o;
  o.args = {"env"};
  o.cwd = proj;
  o.timeout = std::chrono::milliseconds(5000);
  RunResult r = Exec(home, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.err, "drova: open " + proj + "/.drova.env: not a regular file\n");
}

TEST_F(Safety, AWritePastTheFileSizeLimitFailsAndLeavesNoTemporaryFile) {
  const std::string before = home.read(".config/drova/config.yaml");
  RunOptions o;
  o.program = "/bin/bash";
  // bash counts the limit in KiB: the new file is larger than 1 KiB.
  o.args = {"-c", "ulimit -f 1; exec \"$0\" profile set big --server http://" + std::string(1500, 'x'),
            DrovaBin()};
  RunResult r = Exec(home, o);
  EXPECT_EQ(r.code, 1);
  // By default the system ends a process that crosses this limit with SIGXFSZ. Getting this
  // message instead requires the write to come back as an ordinary error that the program can
  // report and clean up after.
  EXPECT_EQ(r.err, "drova: write " + dir() + "/config.yaml: file too large\n");
  // The old configuration must survive byte for byte, so the new contents may not be written over
  // it in place.
  EXPECT_EQ(home.read(".config/drova/config.yaml"), before);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir())) left.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before comparing. The exact list rules
  // out any leftover, not just a temporary file with a known name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.yaml", "credentials.yaml"}));
}

// Plants the remains of interrupted writes for both files, then makes one command touch each file.
// The clean-up must go by the temporary name pattern, since the user's notes.txt in the same
// folder has to survive.
TEST_F(Safety, StaleTemporaryFilesAreRemovedOnTheNextWrite) {
  home.write(".config/drova/.config.yaml.tmp-Ab12Cd", "half a fi", 0600);
  home.write(".config/drova/.credentials.yaml.tmp-Zz99Yy", "credentials:\n    x:\n", 0600);
  home.write(".config/drova/notes.txt", "mine\n");
  EXPECT_EQ(run({"profile", "set", "a", "--server", "http://a"}).code, 0);
  EXPECT_FALSE(fs::exists(dir() + "/.config.yaml.tmp-Ab12Cd"));
  EXPECT_EQ(Exec(home, {"auth", "logout"}).code, 0);
  EXPECT_FALSE(fs::exists(dir() + "/.credentials.yaml.tmp-Zz99Yy"));
  EXPECT_EQ(home.read(".config/drova/notes.txt"), "mine\n");
}

// ---- env --shell ----

TEST_F(Safety, EnvShellLinesReadBackExactlyInBashAndDash) {
  // Between them the three values hold a tab, a single quote, an escape sequence, a Unicode line
  // separator, CRLF, a byte that is not valid UTF-8, both forms of command substitution, a
  // variable and a literal backslash.
  const std::string profile = "p\tq'r";
  const std::string server = std::string("http://x/\x1b[31m\xe2\x80\xa8") + "$(touch pwned)";
  const std::string space = "line1\r\nline2\xff `touch pwned2` $HOME \\n";
  RunResult r = run({"env", "--shell"},
                    {{"DROVA_PROFILE", profile}, {"DROVA_SERVER", server}, {"DROVA_SPACE", space}});
  ASSERT_EQ(r.code, 0) << r.err;
  // Inside single quotes a shell takes every byte literally except the quote itself. That one is
  // written as '\'' : close the string, add an escaped quote, open it again.
  EXPECT_EQ(r.out, "export DROVA_PROFILE='p\tq'\\''r'\n"
                   "export DROVA_SERVER='" + server + "'\n"
                   "export DROVA_SPACE='" + space + "'\n"
                   "# credential not exported; use `drova auth login`\n");
  for (const char* shell : {"/bin/bash", "/bin/dash"}) {
    SCOPED_TRACE(shell);
    if (!fs::exists(shell)) continue;
    RunOptions sh;
    sh.program = shell;
    sh.cwd = home.path();
    // The output travels as an argument and is evaluated from "$1", so the test adds no quoting
    // layer of its own; the word "sh" only fills $0. printf with %s prints the values without
    // interpreting them.
    sh.args = {"-c", "eval \"$1\"; printf '%s|%s|%s' \"$DROVA_PROFILE\" \"$DROVA_SERVER\" \"$DROVA_SPACE\"",
               "sh", r.out};
    RunResult back = Exec(home, sh);
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, profile + "|" + server + "|" + space);
  }
  // The shells ran with home as their working directory, so a command substitution that got
  // executed would have left its file here.
  EXPECT_FALSE(fs::exists(home.path() + "/pwned"));
  EXPECT_FALSE(fs::exists(home.path() + "/pwned2"));
}

}  // namespace
}  // namespace drova::e2e
