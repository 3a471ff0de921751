// The configuration commands end to end: env, profile, auth and space, each
// run against a configuration folder of its own (and drova-sandbox where a
// server is needed), checking stdout, stderr, exit codes and the files left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/harness.h"
#include "e2e/harness_sandbox.h"
#include "json/value.h"

namespace drova::e2e {
namespace {

namespace fs = std::filesystem;

// Runs drova as a separate process through run(), Exec or loginOnTerminal, and compares its exit
// code and output with literal text. What one command saves reaches the next through files in the
// test's temporary home, or through the sessions of a sandbox server, so the order of runs inside
// a test matters. Table-driven tests share one home where no case may change it and take a new one
// per case where files would get in each other's way. Text that varies, such as a parser's
// message, is matched by its beginning, everything else byte for byte.
constexpr std::string_view kEnvVarsLine =
    "env vars read: DROVA_CONFIG_DIR, DROVA_INSECURE, DROVA_OUTPUT, DROVA_PROFILE, DROVA_SERVER, "
    "DROVA_SPACE, DROVA_TIMEOUT, DROVA_TOKEN\n";

// The prompt has no line feed at its end, so expected stderr shows what follows it: a stored
// credential or an interrupt first ends the line, while the other failures print their message
// directly behind it. loginOnTerminal waits for the closing "): ", so a change to that ending must
// be made there as well.
std::string prompt(std::string_view profile) {
  return "Paste credential for profile \"" + std::string(profile) +
         "\" (input is not echoed to stdout): ";
}

// A home folder with the configuration folder the harness points
// DROVA_CONFIG_DIR at, and a shorthand to run drova in it.
class ConfigCommands : public ::testing::Test {
 protected:
  TempDir home;

  // dir(), configPath() and credPath() give absolute paths as drova prints them, while the readers
  // and writers below use the same places relative to home. Both spellings have to change
  // together.
  std::string dir() const { return home.path() + "/.config/drova"; }
  std::string configPath() const { return dir() + "/config.yaml"; }
  std::string credPath() const { return dir() + "/credentials.yaml"; }
  std::string config() const { return home.read(".config/drova/config.yaml"); }
  std::string creds() const { return home.read(".config/drova/credentials.yaml"); }
  // Mode 0600 matches what drova gives the files it creates, so a file planted by a test starts
  // out with the same permissions as a real one.
  void writeConfig(const std::string& text) const {
    home.write(".config/drova/config.yaml", text, 0600);
  }
  void writeCreds(const std::string& text) const {
    home.write(".config/drova/credentials.yaml", text, 0600);
  }

  // Each call starts a new process, so nothing carries over except what lies in home. Values in
  // env come on top of the configuration folder setting that Exec derives from home; a test may
  // override that setting too, as UnusableConfigurationFolder does. Without cwd the project file
  // in home/proj is not found, which is how tests switch that layer off.
  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                std::string input = "", std::optional<std::string> cwd = std::nullopt) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.input = std::move(input);
    o.cwd = std::move(cwd);
    return Exec(home, o);
  }
};

// Returns -1 when stat fails, which no mode can equal, so a missing file fails the comparison. The
// mask 07777 keeps the set-id and sticky bits, so an expected 0600 also proves that none of those
// are set.
int modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// symlink_status looks at the link itself, so a link with a missing target counts as existing. A
// plain fs::exists would follow it and report that nothing was left behind.
bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// ---------------------------------------------------------------- env

TEST_F(ConfigCommands, EnvWithNothingConfiguredShowsDefaults) {
  RunResult r = run({"env"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Not a terminal: JSON, members sorted by name.
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n    \"origin\": \"\",\n    \"setting\": \"profile\",\n"
            "    \"source\": \"resolved\",\n    \"value\": \"default\"\n  },\n"
            "  {\n    \"origin\": \"\",\n    \"setting\": \"server\",\n"
            "    \"source\": \"default\",\n    \"value\": \"http://127.0.0.1:4400\"\n  },\n"
            "  {\n    \"origin\": \"\",\n    \"setting\": \"space\",\n"
            "    \"source\": \"default\",\n    \"value\": \"-\"\n  },\n"
            "  {\n    \"origin\": \"\",\n    \"setting\": \"output\",\n"
            "    \"source\": \"default\",\n    \"value\": \"-\"\n  },\n"
            "  {\n    \"origin\": \"\",\n    \"setting\": \"timeout\",\n"
            "    \"source\": \"resolved\",\n    \"value\": \"30s\"\n  },\n"
            "  {\n    \"origin\": \"\",\n    \"setting\": \"token\",\n"
            "    \"source\": \"\",\n    \"value\": \"\"\n  }\n"
            "]\n");
  // The notes go to stderr and start with a blank line, which keeps stdout parseable as JSON while
  // still separating the two on a screen.
  EXPECT_EQ(r.err, "\nconfig dir: " + dir() + "\nfiles consulted: none (all defaults)\n" +
                       std::string(kEnvVarsLine));
  EXPECT_FALSE(exists(dir())) << "env must not create the configuration folder";
}

TEST_F(ConfigCommands, EnvShowsTheLayerAndOriginOfEveryValue) {
  // The profile sets server, space and output, and the layers added below override each of them in
  // the first run. The second run drops those layers, so the same three values come through.
  writeConfig(
      "currentProfile: work\n"
      "profiles:\n"
      "    work:\n"
      "        server: http://profile.example\n"
      "        space: acme\n"
      "        output: tsv\n");
  writeCreds("credentials:\n    work:\n        token: dss_0123456789\n        scheme: session\n");
  std::string project = home.write("proj/.drova.env",
                                   "# project settings\n"
                                   "export DROVA_OUTPUT='csv'\n"
                                   "DROVA_TIMEOUT=1m30s\n");
  // Two levels below the project file.
  fs::create_directories(home.path() + "/proj/sub");
  RunResult r = run({"env", "--server", "http://flag.example//"}, {{"DROVA_SPACE", "globex"}}, "",
                    home.path() + "/proj/sub");
  EXPECT_EQ(r.code, 0) << r.err;
  // Each row is won by another layer: the flag beats the profile's server and loses its trailing
  // slashes, the environment's globex beats acme, and the project's csv beats tsv, which is also
  // why this output is CSV. The 14-character token keeps its first and last four characters,
  // leaving 14 - 8 = 6 stars. Timeout is reported as resolved, without naming the project file
  // that set it.
  EXPECT_EQ(r.out,
            "setting,value,source,origin\n"
            "profile,work,resolved,\n"
            "server,http://flag.example,flag,\n"
            "space,globex,env,DROVA_SPACE\n"
            "output,csv,project," +
                project +
                "\n"
                "timeout,1m30s,resolved,\n"
                "token,dss_******6789,credentials,credentials file\n");
  // The project file is listed before config.yaml, in order of precedence. The credentials file is
  // not listed, although the token row was read from it.
  EXPECT_EQ(r.err, "\nconfig dir: " + dir() + "\nfiles consulted: " + project + ", " +
                       configPath() + "\n" + std::string(kEnvVarsLine));

  // The profile layer names the file and the profile; a token from the
  // environment wins over the stored one.
  r = run({"env", "--no-headers"}, {{"DROVA_TOKEN", "eyJabc"}});
  EXPECT_EQ(r.code, 0) << r.err;
  // Started outside the project, so output falls back to the profile's tsv and the columns are
  // separated by tabs. The token has six characters and shows as six stars: it is too short to
  // reveal its ends.
  EXPECT_EQ(r.out,
            "profile\twork\tresolved\t\n"
            "server\thttp://profile.example\tprofile\t" +
                configPath() +
                "#work\n"
                "space\tacme\tprofile\t" +
                configPath() +
                "#work\n"
                "output\ttsv\tprofile\t" +
                configPath() +
                "#work\n"
                "timeout\t30s\tresolved\t\n"
                "token\t******\tenv\tDROVA_TOKEN\n");
}

TEST_F(ConfigCommands, EnvShellPrintsExportLinesTheShellReadsBackUnchanged) {
  RunResult r = run({"env", "--shell"});
  EXPECT_EQ(r.code, 0) << r.err;
  // No space is configured, so no DROVA_SPACE line appears: exporting a placeholder would select a
  // workspace of that name. The credential is replaced by a shell comment, which eval skips.
  EXPECT_EQ(r.out,
            "export DROVA_PROFILE=\"default\"\n"
            "export DROVA_SERVER=\"http://127.0.0.1:4400\"\n"
            "# credential not exported; use `drova auth login`\n");
  EXPECT_EQ(r.err, "");

  // Values from a project file someone else wrote: eval must neither expand
  // nor run anything in them.
  home.write("proj/.drova.env",
             "DROVA_PROFILE=p$USER\n"
             "DROVA_SERVER=http://x/$(touch pwned)\n"
             "DROVA_SPACE=a\"b`touch pwned2`\\d $HOME 'x'\n"
             "DROVA_TOKEN=secret-token\n"
             "DROVA_OUTPUT=yaml\n");
  std::string proj = home.path() + "/proj";
  r = run({"env", "--shell"}, {}, "", proj);
  EXPECT_EQ(r.code, 0) << r.err;
  // Inside double quotes the shell still interprets $, backquote, double quote and backslash, so
  // those four get a backslash while the single quotes stay bare. The token and the output format
  // from the project file are not exported.
  EXPECT_EQ(r.out,
            "export DROVA_PROFILE=\"p\\$USER\"\n"
            "export DROVA_SERVER=\"http://x/\\$(touch pwned)\"\n"
            "export DROVA_SPACE=\"a\\\"b\\`touch pwned2\\`\\\\d \\$HOME 'x'\"\n"
            "# credential not exported; use `drova auth login`\n");

  // The output is handed over as $1 rather than pasted into the script, so the test adds no
  // quoting of its own. The quotes around $1 keep the line feeds between the export statements;
  // the second "sh" fills $0.
  RunOptions sh;
  sh.program = "/bin/sh";
  sh.cwd = proj;
  sh.args = {"-c",
             "eval \"$1\"; printf '%s|%s|%s' \"$DROVA_PROFILE\" \"$DROVA_SERVER\" \"$DROVA_SPACE\"",
             "sh", r.out};
  RunResult back = Exec(home, sh);
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(back.out, "p$USER|http://x/$(touch pwned)|a\"b`touch pwned2`\\d $HOME 'x'");
  // The shell ran in proj, so a command substitution that got through would have created these
  // files there.
  EXPECT_FALSE(exists(proj + "/pwned"));
  EXPECT_FALSE(exists(proj + "/pwned2"));
}

// Failures while reading configuration end with 2 and those while reading credentials with 1, each
// with a short message that leaves out the parser's details. Usage errors end with 2, apart from
// the missing --template, which ends with 1.
TEST_F(ConfigCommands, EnvFailures) {
  struct Case {
    std::string_view name;
    std::string config;   // config.yaml, if not empty
    std::string creds;    // credentials.yaml, if not empty
    std::string project;  // proj/.drova.env, if not empty
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string err;
  };
  const std::string unknownXml =
      "drova: unknown output format \"xml\"; available: csv, json, ndjson, plain, table, "
      "template, tsv, yaml\n";
  // The --shell case shows that the credential is resolved even though it is not exported. The two
  // xml cases share one message, so a format from the environment is checked just like one from
  // the flag.
  const Case cases[] = {
      {"malformed config.yaml", "profiles: [a\n", "", "", {"env"}, {}, 2, "drova: configuration\n"},
      {"profiles not a mapping",
       "profiles:\n  - a\n",
       "",
       "",
       {"env"},
       {},
       2,
       "drova: configuration\n"},
      {"project line without =",
       "",
       "",
       "DROVA_SPACE=a\n\nnonsense\n",
       {"env"},
       {},
       2,
       "drova: configuration\n"},
      {"timeout without unit",
       "",
       "",
       "",
       {"env"},
       {{"DROVA_TIMEOUT", "10"}},
       2,
       "drova: configuration\n"},
      {"malformed credentials.yaml",
       "",
       "credentials: [x\n",
       "",
       {"env"},
       {},
       1,
       "drova: resolve credential\n"},
      {"credentials not a mapping",
       "",
       "credentials: text\n",
       "",
       {"env", "--shell"},
       {},
       1,
       "drova: resolve credential\n"},
      {"unknown --output", "", "", "", {"env", "-o", "xml"}, {}, 2, unknownXml},
      {"unknown configured output", "", "", "", {"env"}, {{"DROVA_OUTPUT", "xml"}}, 2, unknownXml},
      {"template without --template",
       "",
       "",
       "",
       {"env", "-o", "template"},
       {},
       1,
       "drova: --output template requires --template\n"},
      {"stray argument",
       "",
       "",
       "",
       {"env", "extra"},
       {},
       2,
       "drova: unknown command \"extra\" for \"drova env\"\n  hint: see `drova env --help`\n"},
      {"unknown option",
       "",
       "",
       "",
       {"env", "--bogus"},
       {},
       2,
       "drova: unknown flag: --bogus\n  hint: see `drova env --help`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home per case, since a broken file left by one row would decide the result of the
    // next.
    TempDir h;
    if (!c.config.empty()) h.write(".config/drova/config.yaml", c.config);
    if (!c.creds.empty()) h.write(".config/drova/credentials.yaml", c.creds, 0600);
    std::optional<std::string> cwd;
    // The working folder moves into proj only for rows with a project file; the others run without
    // that layer. write() returns the path of the file, and its parent becomes the folder to start
    // in.
    if (!c.project.empty()) cwd = fs::path(h.write("proj/.drova.env", c.project)).parent_path();
    RunOptions o;
    o.args = c.args;
    o.env = c.env;
    o.cwd = cwd;
    RunResult r = Exec(h, o);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// ---------------------------------------------------------------- profile

TEST_F(ConfigCommands, ProfileListWithoutProfilesHintsAndPrintsAnEmptyList) {
  RunResult r = run({"profile", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err,
            "No profiles configured. Create one:\n"
            "  drova profile set default --server https://drova.example.com --space acme\n");
  EXPECT_FALSE(exists(dir()));
}

TEST_F(ConfigCommands, ProfileSetAndUseWriteConfigYaml) {
  RunResult r =
      run({"profile", "set", "work", "--server", "https://w.example.com///", "--space", "acme"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Saved profile \"work\" to " + configPath() + "\n");
  // The first profile becomes current even without --activate.
  EXPECT_EQ(config(),
            "currentProfile: work\n"
            "profiles:\n"
            "    work:\n"
            "        server: https://w.example.com\n"
            "        space: acme\n");
  // The folder did not exist before this command, so these are the modes drova chooses on
  // creation: access for the owner alone.
  EXPECT_EQ(modeOf(dir()), 0700);
  EXPECT_EQ(modeOf(configPath()), 0600);

  // A later profile does not change the current one; --output is checked by
  // name (case and blanks ignored) and stored as typed. The global options of
  // the same names are hidden, so -p/--space given as globals do not leak in.
  r = run({"profile", "set", "lab", "--output", "YAML", "--server", "http://lab:4400"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The writer sorts profiles by name, so lab comes before work although it was added later.
  // Output is stored as YAML, in the letters typed, after the check has accepted it.
  EXPECT_EQ(config(),
            "currentProfile: work\n"
            "profiles:\n"
            "    lab:\n"
            "        server: http://lab:4400\n"
            "        output: YAML\n"
            "    work:\n"
            "        server: https://w.example.com\n"
            "        space: acme\n");
  r = run({"profile", "set", "lab", "--activate"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The first 20 characters are exactly the line "currentProfile: lab" with its line feed. Setting
  // lab without any field therefore just switches the current profile.
  EXPECT_EQ(config().substr(0, 20), "currentProfile: lab\n");

  r = run({"profile", "use", "work"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Current profile is now \"work\"\n");

  // The file's current profile is active, whatever DROVA_PROFILE selects.
  r = run({"profile", "list", "-o", "csv"}, {{"DROVA_PROFILE", "lab"}});
  EXPECT_EQ(r.code, 0) << r.err;
  // The active column follows currentProfile in the file, which is work again, while DROVA_PROFILE
  // selects lab for this one run. A profile without a space shows a dash.
  EXPECT_EQ(r.out,
            "profile,server,space,active\n"
            "lab,http://lab:4400,-,false\n"
            "work,https://w.example.com,acme,true\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ConfigCommands, ProfileSetKeepsWhatItIsNotToldToChange) {
  // Written in the writer's own layout and field order, so a save that changes nothing gives
  // identical bytes. The timeout has no option in `profile set`, and must survive being read and
  // written again.
  const std::string before =
      "currentProfile: a\n"
      "profiles:\n"
      "    a:\n"
      "        server: http://a\n"
      "        space: s\n"
      "        output: csv\n"
      "        timeout: 45s\n";
  writeConfig(before);
  RunResult r = run({"profile", "set", "a"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(config(), before);

  // Empty options cannot clear a field.
  r = run({"profile", "set", "a", "--server=", "--space", ""});
  // Covers both spellings of an empty option, joined with = and as a separate argument. Each
  // counts as not given, so the old server and space stay.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(config(), before);

  // An unknown format changes nothing, and creates nothing where there was nothing.
  r = run({"profile", "set", "a", "--server", "http://new", "--output", "xml"});
  // The new server in the same command is valid, yet it is not saved either: the format is checked
  // before anything is written. The message is shorter than that of env, without the list of
  // available formats.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "drova: unknown output format \"xml\"\n");
  EXPECT_EQ(config(), before);
  TempDir fresh;
  r = Exec(fresh, {"profile", "set", "b", "--output", "xml"});
  EXPECT_EQ(r.code, 2);
  // Looks at .config rather than at the file, so even a parent folder created too early would be
  // noticed.
  EXPECT_FALSE(exists(fresh.path() + "/.config"));
}

// A wrong number of arguments ends with 1, while an unknown profile or subcommand ends with 2. The
// distinction is part of what scripts see, so both values are pinned here.
TEST_F(ConfigCommands, ProfileArgumentErrors) {
  writeConfig("currentProfile: a\nprofiles:\n    a:\n        server: http://a\n");
  const std::string before = config();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"profile", "use", "nope"}, 2, "drova: no profile \"nope\"; run `drova profile list`\n"},
      {{"profile", "use"}, 1, "drova: accepts 1 arg(s), received 0\n"},
      {{"profile", "use", "a", "b"}, 1, "drova: accepts 1 arg(s), received 2\n"},
      {{"profile", "set"}, 1, "drova: accepts 1 arg(s), received 0\n"},
      {{"profile", "list", "x"},
       2,
       "drova: unknown command \"x\" for \"drova profile list\"\n"
       "  hint: see `drova profile list --help`\n"},
      {{"profile", "x"},
       2,
       "drova: unknown command \"x\" for \"drova profile\"\n  hint: see `drova profile --help`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Compared after each row, so a command that saves before it has checked its arguments is
    // caught at the row that did it.
    EXPECT_EQ(config(), before);
  }
  // A group command without a subcommand prints its help to stdout and succeeds. The calls of
  // rfind with position 0 in these tests mean "starts with": they can match at index 0 or not at
  // all.
  RunResult help = run({"profile"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(
      help.out.rfind(
          "Manage profiles\n\nUsage:\n  drova profile [flags]\n  drova profile [command]\n", 0),
      0u)
      << help.out;
  EXPECT_NE(help.out.find("\n  list        List configured profiles\n"
                          "  set         Create or update a profile\n"
                          "  use         Set the current profile\n"),
            std::string::npos)
      << help.out;
}

TEST_F(ConfigCommands, ProfileCommandsNeverResolveButReportFileErrorsUnchanged) {
  // A broken credentials file and project file do not stop them: they never
  // resolve the runtime.
  writeCreds("credentials: [broken\n");
  std::string proj = fs::path(home.write("proj/.drova.env", "garbage\n")).parent_path();
  RunResult r = run({"profile", "set", "a", "--server", "http://a"}, {}, "", proj);
  EXPECT_EQ(r.code, 0) << r.err;
  // Lists with a flag that overrides the unknown format in the environment, and from the folder
  // with the unreadable project file. The profile saved by the previous command must come back.
  r = run({"profile", "list", "-o", "csv"}, {{"DROVA_OUTPUT", "xml"}}, "", proj);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "profile,server,space,active\na,http://a,-,true\n");

  // A malformed config.yaml is reported as the parser saw it, exit 1, and
  // no command rewrites it.
  const std::string broken = "currentProfile: a\nprofiles: [a\n";
  writeConfig(broken);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"profile", "list"}, {"profile", "set", "a", "--space", "s"}, {"profile", "use", "a"}}) {
    SCOPED_TRACE(args[1]);
    r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The text after the position is the parser's own wording and is left open. Counting a single
    // line feed shows that the message is one line, with no hint added.
    EXPECT_EQ(r.err.rfind("drova: parse " + configPath() + ": line 3, column 1: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(config(), broken);
  }
}

// A server whose closing quote is missing is a parse error, wherever the
// next quote in the file is, so the profiles after it are never dropped by
// the next save.
TEST_F(ConfigCommands, ProfileSetRefusesAServerWithoutItsClosingQuote) {
  const std::string head =
      "currentProfile: dev\nprofiles:\n    dev:\n        server: \"http://x\n    other:\n";
  for (std::string rest : {"        server: http://y\n", "        server: \"http://y\"\n"}) {
    SCOPED_TRACE(rest);
    writeConfig(head + rest);
    RunResult r = run({"profile", "set", "other", "--server", "http://z"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("drova: parse " + configPath() + ": line ", 0), 0u) << r.err;
    EXPECT_EQ(config(), head + rest);
  }
}

// Names and values are written so that they read back as the same bytes,
// also those that are not UTF-8 (once a name starting with FF FE made the
// file read as UTF-16).
TEST_F(ConfigCommands, ProfileNamesThatAreNotUtf8ReadBackAsWritten) {
  const std::string name = "\xFF\xFEname";
  RunResult r = run({"profile", "set", name, "--server", "http://x", "--space", "caf\xC3"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Bytes that are not UTF-8 are stored as base64 with the !!binary tag. The six bytes of the name
  // become //5uYW1l, and the four bytes of the space, with C3 at the end, become Y2Fmww==. The
  // server is plain text and stays readable.
  EXPECT_EQ(config(),
            "currentProfile: !!binary //5uYW1l\n"
            "profiles:\n"
            "    !!binary //5uYW1l:\n"
            "        server: http://x\n"
            "        space: !!binary Y2Fmww==\n");
  // Saving another profile forces the file to be read and written once more. After that `use` has
  // to find the first profile by its raw bytes, which works only if decoding and encoding agree.
  r = run({"profile", "set", "other", "--server", "http://z"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = run({"profile", "use", name});
  EXPECT_EQ(r.code, 0) << r.err;
  r = run({"env", "-o", "csv", "--no-headers"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("space,caf\xC3,profile,"), std::string::npos) << r.out;
}

TEST_F(ConfigCommands, UnusableConfigurationFolder) {
  // The configuration folder sits below a regular file: nothing can be read
  // or created there (also for root).
  home.write("blocker", "not a folder\n");
  // Overrides the folder the harness would set. A path that leads through a regular file fails
  // with "not a directory" whatever the permissions are, so the test gives the same result for
  // each user.
  std::map<std::string, std::string> env = {{"DROVA_CONFIG_DIR", home.path() + "/blocker/drova"}};
  const std::string openErr =
      "drova: open " + home.path() + "/blocker/drova/config.yaml: not a directory\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The profile commands read config.yaml directly and pass on the error of the open, with exit
  // code 1. Commands that resolve the configuration wrap it and end with 2. For login this comes
  // before the prompt, so its text is absent.
  const Case cases[] = {
      {{"profile", "list"}, 1, openErr},
      {{"profile", "set", "a", "--server", "http://a"}, 1, openErr},
      {{"profile", "use", "a"}, 1, openErr},
      {{"env"}, 2, "drova: configuration\n"},
      {{"auth", "login"}, 2, "drova: configuration\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    RunResult r = run(c.args, env, "tok\n");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(home.read("blocker"), "not a folder\n");
}

TEST_F(ConfigCommands, ReadOnlyConfigurationFolderIsReportedAndLeftAlone) {
  // Permission bits do not hold root back, so the commands would succeed and the checks below
  // would fail.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const std::string before = "currentProfile: a\nprofiles:\n    a:\n        server: http://a\n";
  writeConfig(before);
  // With 0500 the folder can be listed and its files read, but none can be created or renamed in
  // it. The commands therefore get past loading and fail when they save.
  ASSERT_EQ(chmod(dir().c_str(), 0500), 0);
  RunResult set = run({"profile", "set", "b", "--server", "http://b"});
  RunResult login = run({"auth", "login"}, {}, "tok\n");
  // Given back before the checks, because removing the temporary home needs write permission on
  // this folder.
  chmod(dir().c_str(), 0700);
  for (const RunResult& r : {set, login}) {
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("permission denied\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(config(), before);
  EXPECT_FALSE(exists(credPath()));
  // Exactly one entry, config.yaml, may remain. A second one would be a temporary copy that a
  // failed save left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------- auth

TEST_F(ConfigCommands, LoginStoresTheFirstLineTrimmed) {
  // Blanks on both sides and the carriage return of a CRLF line end are cut, and the second line
  // is ignored. The 16 characters that remain show as four, eight stars and four.
  RunResult r = run({"auth", "login"}, {}, "  dss_abcdefghijkl \t\r\nsecond line\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prompt("default") +
                       "\nStored dss_********ijkl (session) for profile \"default\" in "
                       "credentials file\n");
  EXPECT_EQ(creds(),
            "credentials:\n"
            "    default:\n"
            "        token: dss_abcdefghijkl\n"
            "        scheme: session\n");
  EXPECT_EQ(modeOf(dir()), 0700);
  EXPECT_EQ(modeOf(credPath()), 0600);

  // The last line may lack its line feed.
  r = run({"auth", "login", "-p", "other"}, {}, "last-line-token");
  EXPECT_EQ(r.code, 0) << r.err;
  // The lookup includes the indentation and the lines that follow, so the token must belong to the
  // profile "other". Its text has no known prefix, so the scheme is bearer.
  EXPECT_NE(creds().find("    other:\n        token: last-line-token\n        scheme: bearer\n"),
            std::string::npos);
}

TEST_F(ConfigCommands, LoginSchemeIsDetectedOrTakenAsGiven) {
  struct Case {
    std::string token;
    std::vector<std::string> flags;
    std::string scheme;
  };
  // A token starting with eyJ is taken for a cookie and one starting with dss_ for a session; the
  // rest are bearer tokens. The values auto and empty both ask for this detection. Another value
  // wins over it, as session does for the eyJ token, and is stored as given, even "weird".
  const Case cases[] = {
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", {}, "cookie"},
      {"dss_session-id", {}, "session"},
      {"dak_api-key-123", {}, "bearer"},
      {"plain-token-123", {"--scheme", "auto"}, "bearer"},
      {"plain-token-123", {"--scheme", ""}, "bearer"},
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", {"--scheme", "session"}, "session"},
      {"plain-token-123", {"--scheme=weird"}, "weird"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token + " " + c.scheme);
    std::vector<std::string> args = {"auth", "login"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args, {}, c.token + "\n");
    // Stops the test here, since the status below would otherwise describe the credential stored
    // by the previous row: the rows share one home, and each login replaces the entry of the
    // default profile.
    ASSERT_EQ(r.code, 0) << r.err;
    r = run({"auth", "status", "-o", "tsv", "--no-headers", "--fields", "scheme,source"});
    EXPECT_EQ(r.out, c.scheme + "\tcredentials\n");
  }
}

TEST_F(ConfigCommands, LoginRefusesMissingOrEmptyInputAndTouchesNoFile) {
  struct Case {
    std::string_view name;
    std::string input;
    Stream in;
    std::string err;
  };
  // Two different refusals: this one when no usable line could be read, and the next when a line
  // was read but nothing is left of it after trimming.
  const std::string none = "drova: no credential supplied on stdin\n";
  const std::string empty = "drova: empty credential\n";
  // The first line decides, so a token on the second does not help. A line of 65536 bytes is
  // treated like no input, even with its line feed, and so is a longer one that does not end: it
  // is refused rather than cut short and stored.
  const Case cases[] = {
      {"empty pipe", "", Stream::Pipe, none},
      {"/dev/null", "", Stream::Null, none},
      {"empty file", "", Stream::File, none},
      {"blank line", "  \t \n", Stream::Pipe, empty},
      {"bare line end", "\r\n", Stream::Pipe, empty},
      {"empty first line, token after it", "\ntoken\n", Stream::Pipe, empty},
      {"line of 65536 bytes", std::string(65536, 'a') + "\n", Stream::Pipe, none},
      {"endless line", std::string(200000, 'a'), Stream::File, none},
  };
  // Runs the whole table twice, against a home with nothing in it and against one with a stored
  // credential. The home can be shared within a pass because no row may write to it.
  for (bool with_file : {false, true}) {
    TempDir h;
    const std::string stored =
        "credentials:\n    x:\n        token: keep\n        scheme: bearer\n";
    if (with_file) h.write(".config/drova/credentials.yaml", stored, 0600);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_file ? " (file present)" : ""));
      RunOptions o;
      o.args = {"auth", "login"};
      o.input = c.input;
      o.in = c.in;
      RunResult r = Exec(h, o);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, prompt("default") + c.err);
      if (with_file) {
        EXPECT_EQ(h.read(".config/drova/credentials.yaml"), stored);
      } else {
        EXPECT_FALSE(exists(h.path() + "/.config/drova/credentials.yaml"));
      }
    }
  }
  // A line one byte shorter than the limit is read.
  RunResult r = run({"auth", "login"}, {}, std::string(65535, 'b') + "\n");
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 200);
}

TEST_F(ConfigCommands, LoginRefusesControlCharactersAndKeepsTheFileReadable) {
  const std::string kept = "credentials:\n    keep:\n        token: kept-token\n        scheme: cookie\n";
  writeCreds(kept);
  // A control character would reach a request header, where a line break
  // starts a header of the sender's choosing.
  for (std::string bad : {std::string("tok\rX-Injected: 1\n"), std::string("\x01" "bin\0ary\x7f\n", 11),
                          std::string("a\x1b[31mb\n")}) {
    // The control characters stand inside the token, where trimming does not reach them: the
    // carriage return after "tok" is refused, while one at the end of a line is merely cut. The
    // appended line completes the input but is not read as part of the token.
    RunResult r = run({"auth", "login"}, {}, bad + "ignored\n");
    EXPECT_EQ(r.code, 2);
    // Searched for rather than compared, because the prompt stands in front of it on stderr.
    EXPECT_NE(r.err.find("drova: the credential contains a control character\n"
                         "  hint: paste the token alone, on one line\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(creds(), kept);
  }

  // Characters that mean something in YAML are stored so that they read back.
  RunResult r = run({"auth", "login"}, {}, std::string(R"("quoted\: #'x & *a)") + "\nignored\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(modeOf(credPath()), 0600);
  r = run({"auth", "status", "-o", "json", "--fields", "token,scheme,source"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n  {\n    \"scheme\": \"bearer\",\n    \"source\": \"credentials\",\n"
            "    \"token\": \"\\\"quo**********\\u0026 *a\"\n  }\n]\n");
  r = run({"auth", "status", "-p", "keep", "-o", "csv", "--no-headers"});
  // The earlier entry survived the login for another profile. Its ten characters leave 10 - 8 = 2
  // stars.
  EXPECT_EQ(r.out, "keep,http://127.0.0.1:4400,kept**oken,cookie,credentials\n");
}

TEST_F(ConfigCommands, LoginAndLogoutFollowTheSelectedProfile) {
  // The profile "work" exists in no config.yaml here. A credential can be stored for a name that
  // has no settings, and status then shows the default server.
  RunResult r = run({"auth", "login", "--profile", "work"}, {}, "work-token-value\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            prompt("work") +
                "\nStored work********alue (bearer) for profile \"work\" in credentials file\n");
  // The profile can come from any layer, the project file included.
  std::string proj = fs::path(home.write("proj/.drova.env", "DROVA_PROFILE=work\n")).parent_path();
  r = run({"auth", "status", "-o", "csv"}, {}, "", proj);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "profile,server,token,scheme,source\n"
            "work,http://127.0.0.1:4400,work********alue,bearer,credentials\n");
  r = run({"auth", "status", "-o", "csv", "--no-headers"});
  // The same command outside the project selects the default profile, which has no credential.
  // That is shown with dashes in three columns and is not an error.
  EXPECT_EQ(r.out, "default,http://127.0.0.1:4400,-,-,-\n");

  // A token from the environment is in effect, whatever the file holds, and
  // logout does not touch it.
  r = run({"auth", "status", "-p", "work", "-o", "csv", "--no-headers"},
          {{"DROVA_TOKEN", "dak_env_token"}});
  // The scheme changes along with the token: bearer comes from the environment's dak_ prefix, not
  // from the stored entry. Thirteen characters leave five stars.
  EXPECT_EQ(r.out, "work,http://127.0.0.1:4400,dak_*****oken,bearer,env\n");
  // Logout takes its profile from the project file and removes the stored entry, although the
  // token in effect comes from the environment.
  r = run({"auth", "logout"}, {{"DROVA_TOKEN", "dak_env_token"}}, "", proj);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Removed credential for profile \"work\"\n");
  // Removing the last entry leaves an explicit empty mapping, not an empty or deleted file.
  EXPECT_EQ(creds(), "credentials: {}\n");
  r = run({"auth", "status", "-p", "work", "-o", "csv", "--no-headers"},
          {{"DROVA_TOKEN", "dak_env_token"}});
  EXPECT_EQ(r.out, "work,http://127.0.0.1:4400,dak_*****oken,bearer,env\n");
  // With the variable gone nothing is left, which shows that the previous status really came from
  // the environment and not from a surviving entry.
  r = run({"auth", "status", "-p", "work", "-o", "csv", "--no-headers"});
  EXPECT_EQ(r.out, "work,http://127.0.0.1:4400,-,-,-\n");

  // Logout where there is no file writes an empty mapping.
  TempDir fresh;
  r = Exec(fresh, {"auth", "logout"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fresh.read(".config/drova/credentials.yaml"), "credentials: {}\n");
  EXPECT_EQ(modeOf(fresh.path() + "/.config/drova/credentials.yaml"), 0600);
}

TEST_F(ConfigCommands, CredentialFileProblemsLeaveTheFileAsItWas) {
  const std::string broken = "credentials:\n    a: [oops\n";
  writeCreds(broken);
  // Without a token from a layer, the credential cannot even be resolved.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"auth", "login"}, {"auth", "logout"}, {"auth", "status"}}) {
    SCOPED_TRACE(args[1]);
    RunResult r = run(args, {}, "tok\n");
    EXPECT_EQ(r.code, 1);
    // All three resolve the credential before they do their work, so login fails ahead of its
    // prompt and the token on stdin is not used.
    EXPECT_EQ(r.err, "drova: resolve credential\n");
    EXPECT_EQ(creds(), broken);
  }
  // With one, the store's own parse error comes back unchanged.
  RunResult r = run({"auth", "login"}, {{"DROVA_TOKEN", "t"}}, "tok\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      r.err.rfind(prompt("default") + "drova: parse " + credPath() + ": line 3, column 1: ", 0), 0u)
      << r.err;
  EXPECT_EQ(creds(), broken);

  // A read-only credentials file stays protected although the store replaces
  // files by renaming a new copy over them; root may write it, as it could in
  // place. Either way its permission bits are never loosened.
  writeCreds("credentials: {}\n");
  // Renaming a new copy into place needs write permission on the folder alone, so the mode of the
  // file would not stop it by itself. The refusal below shows that the store also tests whether
  // the file can be opened.
  ASSERT_EQ(chmod(credPath().c_str(), 0400), 0);
  r = run({"auth", "login"}, {}, "read-only-token\n");
  if (geteuid() == 0) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(creds(),
              "credentials:\n    default:\n        token: read-only-token\n        scheme: bearer\n");
  } else {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, prompt("default") + "drova: open " + credPath() + ": permission denied\n");
    EXPECT_EQ(creds(), "credentials: {}\n");
  }
  // Holds for both branches: root's successful save must carry the mode 0400 over to the new file
  // instead of giving it the usual 0600.
  EXPECT_EQ(modeOf(credPath()), 0400);

  // A write that fails (the file is a link into a folder that does not exist)
  // leaves nothing behind.
  fs::remove(credPath());
  fs::create_symlink(home.path() + "/missing/creds.yaml", credPath());
  r = run({"auth", "login"}, {}, "tok\n");
  EXPECT_EQ(r.code, 1);
  // The message names the target of the link, so the store followed it instead of replacing the
  // link with a regular file.
  EXPECT_EQ(r.err, prompt("default") + "drova: open " + home.path() +
                       "/missing/creds.yaml: no such file or directory\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir())) left.push_back(e.path().filename());
  // The link itself must remain as the sole entry. With one name expected, the unspecified order
  // of a directory listing does not matter.
  EXPECT_EQ(left, std::vector<std::string>{"credentials.yaml"});
}

// Runs `drova auth login` with standard input on a pseudo-terminal whose echo
// is on, as an interactive shell leaves it, waits for the prompt, checks that
// echo went off, then lets `act` type or signal.
struct TtyLogin {
  // The exit status, or 128 plus the signal number if a signal ended the process. An unhandled
  // SIGINT would give 128 + 2 = 130, so the 2 expected for an interrupt proves that drova caught
  // it and exited by itself.
  int code = -1;
  // Holds stdout as well, since both streams of the child go into one pipe. An exact comparison
  // therefore also shows that nothing was printed to stdout.
  std::string err;
  std::string screen;  // what the terminal showed (echo)
  // Stays false if echo was still on when the ten seconds ran out; the input is sent even then,
  // and the caller reports the failure.
  bool quietWhileReading = false;
  bool echoAfter = false;
};

TtyLogin loginOnTerminal(const TempDir& home, const std::function<void(int master, pid_t)>& act) {
  TtyLogin res;
  // The parent keeps the slave side open until the end. Through it the terminal's settings can be
  // read while the child runs and after it has gone.
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return res;
  struct termios t {};
  tcgetattr(slave, &t);
  // Sets the state that drova has to change and restore. Without ECHO here, finding it off later
  // would prove nothing. ICANON delivers input by lines and makes Ctrl-D mean end of input.
  t.c_lflag |= ECHO | ICANON | ISIG;
  tcsetattr(slave, TCSANOW, &t);
  int errp[2];
  if (pipe(errp) != 0) return res;
  // The strings are built before the fork, so the child needs no memory allocation between fork
  // and execve; it just makes system calls on data that is ready.
  std::string env_home = "HOME=" + home.path();
  std::string env_dir = "DROVA_CONFIG_DIR=" + home.path() + "/.config/drova";
  std::string bin = DrovaBin();
  pid_t pid = fork();
  if (pid == 0) {
    // Starts a session without a controlling terminal, so the child is detached from the one the
    // tests were started from. A Ctrl-C typed into the pseudo-terminal would then reach no
    // process, which is why the interrupt test sends the signal with kill.
    setsid();
    dup2(slave, 0);
    dup2(errp[1], 1);
    dup2(errp[1], 2);
    // Drops the inherited copies, among them the master side and both original pipe ends. The
    // child keeps the terminal as its input and the pipe as its output.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    char* argv[] = {bin.data(), const_cast<char*>("auth"), const_cast<char*>("login"), nullptr};
    // The complete environment of the child. Variables such as DROVA_TOKEN or DROVA_PROFILE set
    // where the tests run cannot change the result.
    char* envp[] = {env_home.data(), env_dir.data(), const_cast<char*>("LANG=C.UTF-8"), nullptr};
    execve(bin.c_str(), argv, envp);
    // Reached only if execve fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it inherited from the test process.
    _exit(127);
  }
  // The pipe reports its end only when no writer is left. With this copy open the final loop would
  // not see the child's exit and would wait for its timeout.
  close(errp[1]);
  // The parent still holds the slave, so the master does not report an end of data. Non-blocking
  // reads let the last loop stop as soon as the echoed text has been taken.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // One limit of ten seconds for both waits below, the one for the prompt and the one for echo, so
  // a hanging child cannot stop the test run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[4096];
  // Appends what arrives within ms milliseconds. False means a timeout, an error or the end of the
  // pipe, and callers cannot tell which.
  auto readErr = [&](int ms) {
    struct pollfd p {
      errp[0], POLLIN, 0
    };
    if (poll(&p, 1, ms) <= 0) return false;
    ssize_t n = read(errp[0], buf, sizeof buf);
    if (n <= 0) return false;
    res.err.append(buf, static_cast<size_t>(n));
    return true;
  };
  while (res.err.find("): ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    readErr(50);
  }
  // Echo goes off right after the prompt is written.
  while (std::chrono::steady_clock::now() < deadline) {
    // Terminal settings belong to the device, not to the descriptor, so what the child changes on
    // its standard input can be seen here. Sending the secret before echo is off would put it on
    // the screen and make the test depend on timing.
    tcgetattr(slave, &t);
    if (!(t.c_lflag & ECHO)) {
      res.quietWhileReading = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  act(master, pid);
  // Reads until the child closes its output or is silent for ten seconds. This comes before
  // waitpid, because a child blocked on a full pipe would not exit.
  while (readErr(10000)) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  res.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read after the exit, so it shows the state drova leaves behind for the shell.
  tcgetattr(slave, &t);
  res.echoAfter = (t.c_lflag & ECHO) != 0;
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    res.screen.append(buf, static_cast<size_t>(n));
  close(errp[0]);
  close(master);
  close(slave);
  return res;
}

TEST_F(ConfigCommands, LoginOnATerminalHidesTheSecretAndRestoresEcho) {
  // The line feed completes the line; in canonical mode the child's read would not return without
  // it. The ASSERT inside the lambda leaves just the lambda, so the helper still collects the
  // results and cleans up.
  TtyLogin typed = loginOnTerminal(home, [](int master, pid_t) {
    std::string line = "dss_secret-token-123\n";
    ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  });
  EXPECT_TRUE(typed.quietWhileReading);
  EXPECT_TRUE(typed.echoAfter);
  EXPECT_EQ(typed.code, 0) << typed.err;
  EXPECT_EQ(typed.screen.find("secret"), std::string::npos) << typed.screen;
  // The 20 characters show as four, twelve stars and four. The line feed after the prompt comes
  // from drova, since the one that was typed is not echoed to stderr.
  EXPECT_EQ(typed.err, prompt("default") +
                           "\nStored dss_************-123 (session) for profile \"default\" in "
                           "credentials file\n");
  EXPECT_NE(creds().find("token: dss_secret-token-123\n"), std::string::npos);

  // Ctrl-D at the prompt: no line.
  TempDir h2;
  // Byte 4 is Ctrl-D. On an empty line the terminal turns it into an end of input, so the outcome
  // equals that of an empty pipe, exit code and message included.
  TtyLogin eof =
      loginOnTerminal(h2, [](int master, pid_t) { ASSERT_EQ(write(master, "\x04", 1), 1); });
  EXPECT_TRUE(eof.quietWhileReading);
  EXPECT_TRUE(eof.echoAfter);
  EXPECT_EQ(eof.code, 2);
  EXPECT_EQ(eof.err, prompt("default") + "drova: no credential supplied on stdin\n");

  // An interrupt while waiting: the terminal is restored, the prompt line is
  // ended, and nothing is stored.
  TempDir h3;
  TtyLogin interrupted = loginOnTerminal(h3, [](int, pid_t pid) { kill(pid, SIGINT); });
  EXPECT_TRUE(interrupted.quietWhileReading);
  EXPECT_TRUE(interrupted.echoAfter);
  EXPECT_EQ(interrupted.code, 2);
  // Differs from the Ctrl-D case by the line feed before the message. Exit code 2 is the one for
  // missing input, not one derived from the signal.
  EXPECT_EQ(interrupted.err, prompt("default") + "\ndrova: no credential supplied on stdin\n");
  EXPECT_FALSE(exists(h3.path() + "/.config/drova/credentials.yaml"));
}

// ---------------------------------------------------------------- space

TEST_F(ConfigCommands, SpaceShowNamesTheLayer) {
  writeConfig(
      "currentProfile: work\nprofiles:\n    work:\n        server: http://a\n        space: "
      "acme\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  };
  // Each row takes the value from a lower layer: flag, environment, profile, default. The last one
  // selects a profile that is not in the file, which is no error and leaves the space unset. Here
  // an empty origin prints as a dash, while env leaves the column empty.
  const Case cases[] = {
      {{"--space", "globex"}, {}, "globex,flag,-\n"},
      {{}, {{"DROVA_SPACE", "initech"}}, "initech,env,DROVA_SPACE\n"},
      {{}, {}, "acme,profile," + configPath() + "#work\n"},
      {{"-p", "other"}, {}, "-,default,-\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"space", "show", "-o", "csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args, c.env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "space,source,origin\n" + c.out);
    EXPECT_EQ(r.err, "");
  }
  // An API key cannot select the workspace; show still shows it, after the
  // runtime's warning.
  RunResult r = run({"space", "show", "-o", "csv", "--no-headers"}, {{"DROVA_TOKEN", "dak_key"}});
  // The warning goes to stderr and the exit code stays 0, so the row on stdout is the same as with
  // another kind of token.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "acme,profile," + configPath() + "#work\n");
  EXPECT_EQ(
      r.err,
      "warning: workspace \"acme\" not selected: an API key works in its owner's organisation "
      "and cannot switch. Sign in with a browser session to use another one.\n");
}

class SpaceSet : public ConfigCommands {
 protected:
  // A skip in SetUp also keeps the test body from running, so no test of this class tries to start
  // a server that was not built.
  void SetUp() override {
    if (SandboxBin().empty()) GTEST_SKIP() << "no drova-sandbox in this build";
  }
  // Asks the sandbox what it has received so far. These queries are not counted as requests
  // themselves, which the exact counts in the tests rely on. An answer that is not JSON gives an
  // empty value.
  static json::Value stats(const Sandbox& sb) {
    HttpResponse res = Http(sb.port(), "GET", "/_sandbox/stats");
    Result<json::Value> v = json::Parse(res.body);
    return v.ok() ? *v : json::Value();
  }
};

TEST_F(SpaceSet, SendsOnlyTheWorkspaceAction) {
  Sandbox sb({"--stats"});
  // The command names two workspaces. The argument must win, and --space must not trigger its
  // automatic call first; otherwise the action count below would be 2 and initech could appear as
  // well.
  RunResult r = run({"space", "set", "globex", "--space", "initech", "--server", sb.url()},
                    {{"DROVA_TOKEN", "bearer-token"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Session workspace set to \"globex\".\n"
            "Note: this persists on the session, not just this command.\n");
  json::Value st = stats(sb);
  EXPECT_EQ(json::Write(*st.find("byAction")), R"({"sys.auth.setWorkspace":1})");
  // The recorded body is a string holding JSON, hence the comparison as text. It shows that the
  // workspace is the single member sent.
  const json::Value& call = st.find("recent")->asArray().at(0);
  EXPECT_EQ(call.find("body")->asString(), R"({"workspace":"globex"})");
  EXPECT_EQ(call.find("token")->asString(), "bearer-token");
  // The sandbox files the selection under the token, so it outlives the drova process that made
  // it.
  EXPECT_EQ(json::Write(*st.find("sessions")), R"({"bearer-token":"globex"})");

  // A session identifier from the credentials file works the same way.
  writeCreds("credentials:\n    default:\n        token: dss_browser\n        scheme: session\n");
  r = run({"space", "set", "acme", "--server", sb.url()});
  EXPECT_EQ(r.code, 0) << r.err;
  st = stats(sb);
  // The counter goes on from the first call: 2 means that this command added exactly one. The
  // selection is looked up under the new token, because bearer-token still has its own entry.
  EXPECT_EQ(json::Write(*st.find("byAction")), R"({"sys.auth.setWorkspace":2})");
  EXPECT_EQ(st.find("sessions")->find("dss_browser")->asString(), "acme");
}

TEST_F(SpaceSet, RefusalsAndServerErrors) {
  Sandbox sb({"--stats"});
  // An API key fails before any request.
  RunResult r =
      run({"space", "set", "acme", "--server", sb.url()}, {{"DROVA_TOKEN", "dak_owner_key"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "drova: an API key works in its owner's organisation and cannot switch workspace\n"
            "  hint: sign in with a browser session (`drova auth login`) to use another "
            "organisation\n");
  // The dak_ prefix is enough to refuse locally. A count of 0 proves that neither the action nor
  // any preparing request was sent.
  EXPECT_EQ(stats(sb).find("requests")->asNumber(), 0);

  // The server's refusal keeps its kind.
  r = run({"space", "set", "nowhere", "--server", sb.url()}, {{"DROVA_TOKEN", "t"}});
  // A refusal by the server has its own exit code, 5, unlike the local refusal with 2. Just the
  // beginning of the message is compared, which leaves further lines open.
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err.rfind("drova: you are not a member of workspace \"nowhere\" (Forbidden)\n", 0),
            0u)
      << r.err;

  r = run({"space", "set"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "drova: accepts 1 arg(s), received 0\n");
  r = run({"space", "set", "a", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "drova: accepts 1 arg(s), received 2\n");
  // The one request is the refused "nowhere". The two calls with a wrong number of arguments added
  // none.
  EXPECT_EQ(stats(sb).find("requests")->asNumber(), 1);
}

// ---------------------------------------------------------------- help

TEST_F(ConfigCommands, LongHelpTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string head;
  };
  // The texts contain the actual paths of the configuration folder, so they are put together at
  // run time and the expectation must insert this test's home. The row for plain `auth` shows that
  // a group without a subcommand prints the same kind of help.
  const Case cases[] = {
      {{"env", "--help"},
       "Show the resolved configuration.\n\nPrecedence, highest first:\n  1. command-line flag\n"
       "  2. environment           (DROVA_*)\n"
       "  3. project env file      (.drova.env, nearest ancestor of $PWD)\n"
       "  4. user config profile   (" +
           configPath() +
           ")\n"
           "  5. built-in default\n\n"
           "The project env file is found by walking up from the current directory,\n"
           "stopping at $HOME. Change directory into a project and its server and\n"
           "workspace apply automatically — no shell hook, no eval.\n\n"
           "Usage:\n  drova env [flags]\n\nFlags:\n  -h, --help    help for env\n"
           "      --shell   Emit export statements for eval\n"},
      {{"auth", "login", "--help"},
       "Store a credential for the active profile.\n\n"
       "The token is read from stdin, never from a flag — a credential passed as an\n"
       "argument lands in shell history and process listings. It is written to\n" +
           dir() +
           "/credentials.yaml with mode 0600, separate from config.yaml.\n\n"
           "Usage:\n  drova auth login [flags]\n\nFlags:\n  -h, --help            help for login\n"
           "      --scheme string   How to present the credential: auto|bearer|session|cookie "
           "(default \"auto\")\n"},
      {{"space", "--help"},
       "Show or select the active workspace (organisation).\n\n"
       "The server resolves the workspace from the session, not from the request, so\n"
       "selecting one is a side effect that outlives the command. When the credential in\n"
       "use is a browser session identifier, that change is shared with the browser.\n\n"
       "`--space` / `DROVA_SPACE` apply the same call automatically before the first\n"
       "dispatch, once per invocation.\n\n"
       "Usage:\n  drova space [flags]\n  drova space [command]\n\nAvailable Commands:\n"
       "  set         Select a workspace for the session\n"
       "  show        Show the workspace this invocation would use\n"},
      {{"auth"},
       "Manage credentials\n\nUsage:\n  drova auth [flags]\n  drova auth [command]\n\n"
       "Available Commands:\n"
       "  login       Store a credential for the active profile\n"
       "  logout      Remove the stored credential for the active profile\n"
       "  status      Show the credential in effect and where it came from\n"},
      {{"profile", "set", "--help"},
       "Create or update a profile\n\nUsage:\n  drova profile set <name> [flags]\n\nFlags:\n"
       "      --activate        Make this the current profile\n"
       "  -h, --help            help for set\n"
       "      --output string   Default output format\n"
       "      --server string   Server base URL\n"
       "      --space string    Workspace / organisation\n\nGlobal Flags:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0);
    // Compares just the beginning, so the list of global flags that follows may grow without
    // touching this table. Output shorter than the expected text fails as well.
    EXPECT_EQ(r.out.substr(0, c.head.size()), c.head);
  }
  // The globals that `profile set` defines itself are not listed again.
  RunResult r = run({"profile", "set", "--help"});
  // The options also appear in the command's own flag list, so the search has to start at the
  // global section. The heading must be present: substr throws if find returns npos.
  std::string globals = r.out.substr(r.out.find("Global Flags:"));
  EXPECT_EQ(globals.find("--server string"), std::string::npos);
  EXPECT_EQ(globals.find("--space string"), std::string::npos);
  EXPECT_EQ(globals.find("-o, --output string"), std::string::npos);
  // A global that `profile set` does not define must still be listed, which shows that the three
  // absences above are not due to an empty section.
  EXPECT_NE(globals.find("-p, --profile string"), std::string::npos);
}

}  // namespace
}  // namespace drova::e2e
