// The README's tour and its MCP host configuration, run as printed: a new
// user pastes them, so each must work against drova-sandbox as it stands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/harness_sandbox.h"
#include "json/value.h"

namespace drova::e2e {
namespace {

std::string readme() {
  std::ifstream in(SourceDir() + "/README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first fenced block of `lang` after the heading `section`.
std::string block(const std::string& text, const std::string& section, const std::string& lang) {
  size_t at = text.find("\n" + section + "\n");
  if (at == std::string::npos) return "";
  size_t open = text.find("```" + lang + "\n", at);
  if (open == std::string::npos) return "";
  open += 4 + lang.size();
  return text.substr(open, text.find("```\n", open) - open);
}

struct Step {
  std::string command;
  int want = 0;  // the exit code, 0 unless the tour prints it with `echo $?`
};

// steps reads the "$ " lines of a console block; a line ending in "|" goes on
// on the next line, and `echo $?` with its printed answer sets the code of
// the command before it.
std::vector<Step> steps(const std::string& console) {
  std::vector<Step> out;
  std::istringstream in(console);
  std::string line;
  bool expect_code = false;
  while (std::getline(in, line)) {
    if (expect_code) {
      out.back().want = std::stoi(line);
      expect_code = false;
      continue;
    }
    if (line.rfind("$ ", 0) != 0) continue;
    std::string cmd = line.substr(2);
    auto continues = [](const std::string& c) {
      std::string code = c.substr(0, c.find("  #"));
      while (!code.empty() && code.back() == ' ') code.pop_back();
      return !code.empty() && code.back() == '|';
    };
    while (continues(cmd) && std::getline(in, line)) cmd += "\n" + line;
    if (cmd == "echo $?") {
      expect_code = true;
      continue;
    }
    out.push_back({cmd, 0});
  }
  return out;
}

std::string buildDir() {
  std::string bin = DrovaBin();
  return bin.substr(0, bin.rfind('/'));
}

TEST(Readme, TourRunsAsPrinted) {
  if (SandboxBin().empty()) GTEST_SKIP() << "no drova-sandbox in this build";
  Sandbox sandbox({"--job-seconds", "1"});
  TempDir home;
  std::vector<Step> tour = steps(block(readme(), "## A short tour", "console"));
  ASSERT_GE(tour.size(), 8u);
  for (const Step& s : tour) {
    // The harness has started the sandbox, on a port of its own.
    if (s.command.find("drova-sandbox") != std::string::npos) continue;
    SCOPED_TRACE(s.command);
    RunOptions o;
    o.program = "/bin/bash";
    o.args = {"-o", "pipefail", "-c", s.command};
    o.env = {{"PATH", buildDir() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")},
             {"DROVA_SERVER", sandbox.url()}};
    o.timeout = std::chrono::milliseconds(30000);
    RunResult r = Exec(home, o);
    EXPECT_EQ(r.code, s.want) << r.err;
    if (s.command.find("--discovery-id -") != std::string::npos) {
      EXPECT_EQ(r.err.rfind("[1/2] discoveryId=", 0), 0u) << r.err;
    }
  }
}

TEST(Readme, McpHostConfigurationWorksAsPasted) {
  if (SandboxBin().empty()) GTEST_SKIP() << "no drova-sandbox in this build";
  Sandbox sandbox;
  TempDir home;
  Result<json::Value> config = json::Parse(block(readme(), "## Serving agents (MCP)", "json"));
  ASSERT_TRUE(config.ok());
  const json::Value* servers = config->find("mcpServers");
  const json::Value* entry = servers ? servers->find("drova") : nullptr;
  ASSERT_NE(entry, nullptr);
  const json::Value* command = entry->find("command");
  ASSERT_TRUE(command && command->isString());
  ASSERT_EQ(command->asString().find('/'), std::string::npos) << "started by name, from PATH";

  RunOptions o;
  o.program = buildDir() + "/" + command->asString();
  for (const json::Value& a : entry->find("args")->asArray()) o.args.push_back(a.asString());
  for (const auto& [k, v] : entry->find("env")->asObject()) o.env[k] = v.asString();
  // The example points at the tour's sandbox; this one listens elsewhere.
  ASSERT_EQ(o.env["DROVA_SERVER"], "http://127.0.0.1:4400");
  o.env["DROVA_SERVER"] = sandbox.url();
  o.input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"host","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"monitor_assets_list","arguments":{"limit":1}}})"
      "\n";
  RunResult r = Exec(home, o);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"[{\"_id\":)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("isError"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace drova::e2e
