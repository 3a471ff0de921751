// `drova mcp serve` end to end: requests on stdin, answers on stdout, tool
// calls against drova-sandbox.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/harness_sandbox.h"
#include "json/value.h"

namespace drova::e2e {
namespace {

using namespace std::chrono_literals;

// Builds one request line. args is pasted in as raw JSON and tool is not escaped, so both must
// already be valid in place. The newline ends the message, which lets calls be joined with +.
std::string callLine(int id, std::string_view tool, std::string_view args = "{}") {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + std::string(tool) +
         "\",\"arguments\":" + std::string(args) + "}}\n";
}

// getline drops each newline and adds no empty entry after the last one, so the size of the result
// is the number of lines written.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The result of a response line, checking that the line is one JSON-RPC answer.
json::Value resultOf(const std::string& line) {
  Result<json::Value> v = json::Parse(line);
  EXPECT_TRUE(v.ok()) << line.substr(0, 200);
  // An ASSERT macro needs a function returning void, so a failed check is recorded with EXPECT and
  // a default Value lets the test carry on.
  if (!v.ok()) return {};
  const json::Value* r = v->find("result");
  EXPECT_TRUE(r) << line.substr(0, 200);
  return r ? *r : json::Value();
}

// A missing item gives a marker text, so a comparison fails with a readable message. An item that
// exists must have a "text" member, because find's result is used unchecked.
std::string itemText(const json::Value& result, size_t i = 0) {
  const json::Value* c = result.find("content");
  if (!c || !c->isArray() || c->asArray().size() <= i) return "<no item>";
  return c->asArray()[i].find("text")->asString();
}

// A missing or non-boolean isError counts as success.
bool isError(const json::Value& result) {
  const json::Value* e = result.find("isError");
  return e && e->isBool() && e->asBool();
}

// Each test gets its own home folder and starts its own Sandbox with the failures it needs.
class McpServe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, where the Sandbox constructor would
    // throw for want of a binary.
    if (SandboxBin().empty()) GTEST_SKIP() << "no drova-sandbox in this build";
  }

  // Runs one server session with all its input supplied up front. The extra arguments follow
  // "serve", so they can be flags or stray words for that command.
  RunResult serve(const Sandbox& sb, std::string input, std::vector<std::string> extra = {}) {
    RunOptions o;
    o.args = {"--server", sb.url(), "mcp", "serve"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.input = std::move(input);
    return Exec(home, o);
  }

  TempDir home;
};

// Six lines go in and five answers come out, because the notification has no id and gets no reply.
// The ids run from 0 to 4 in input order, so out[i] answers id i. They cover the handshake, a
// success, a refusal by the sandbox, a limit one above the maximum and a write tool that was not
// enabled.
TEST_F(McpServe, CallsToolsAndMapsFailuresToErrorResults) {
  Sandbox sb({"--fail", "notify.channel.list=envelope:Forbidden:not in this workspace"});
  std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n" +
      callLine(1, "monitor_assets_list", R"({"limit":2,"query":{"status":"active"}})") +
      callLine(2, "notify_channel_list") + callLine(3, "monitor_assets_list", R"({"limit":501})") +
      callLine(4, "monitor_assets_create", R"({"requestBody":{"name":"x"}})");
  RunResult r = serve(sb, input);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult version = Exec(home, {"version", "--short"});
  ASSERT_EQ(version.code, 0);
  ASSERT_FALSE(version.out.empty());
  // Drops the trailing newline so the version fits inside the expected JSON; the check above keeps
  // pop_back from running on an empty string.
  version.out.pop_back();
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;

  // The client asks for 2024-11-05 but the server must answer with 2025-06-18, so the version is
  // not simply echoed. Comparing raw text also pins the order of the keys.
  EXPECT_EQ(out[0],
            R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{"tools":{}},)"
            R"("protocolVersion":"2025-06-18","serverInfo":{"name":"drova","version":")" +
                version.out + R"("}}})");

  json::Value listed = resultOf(out[1]);
  EXPECT_FALSE(isError(listed)) << out[1];
  // The item's text is itself a JSON document, so it is parsed a second time.
  Result<json::Value> rows = json::Parse(itemText(listed));
  ASSERT_TRUE(rows.ok()) << itemText(listed);
  ASSERT_TRUE(rows->isArray());
  EXPECT_EQ(rows->asArray().size(), 2u);
  for (const json::Value& row : rows->asArray()) EXPECT_EQ(row.find("status")->asString(), "active");

  // A failed call is still a normal JSON-RPC result marked with isError, which is why resultOf
  // accepts it.
  json::Value refused = resultOf(out[2]);
  EXPECT_TRUE(isError(refused));
  EXPECT_EQ(itemText(refused), "not in this workspace (Forbidden)");

  json::Value invalid = resultOf(out[3]);
  EXPECT_TRUE(isError(invalid));
  EXPECT_EQ(itemText(invalid), "--limit must be <= 500");

  json::Value gated = resultOf(out[4]);
  EXPECT_TRUE(isError(gated));
  EXPECT_EQ(itemText(gated),
            "monitor.assets.create is a write capability and is not enabled for this server "
            "instance; the person running it can enable it with `drova mcp serve --allow-write`");
}

// The limit counts the JSON quotes. A body of 102400 bytes is 102398 letters and two quotes, and
// passes whole. At 102401 the first 102400 bytes are the opening quote and 102399 letters; the
// closing quote is cut off, and a second item carries the notice. A cut answer is not an error.
TEST_F(McpServe, AnswerCutAfterExactly102400Bytes) {
  Sandbox sb({"--fail", "notify.channel.list=size:102400", "--fail",
              "discovery.provider.list=size:102401"});
  RunResult r = serve(sb, callLine(1, "notify_channel_list") + callLine(2, "discovery_provider_list"));
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 2u);

  json::Value whole = resultOf(out[0]);
  EXPECT_EQ(whole.find("content")->asArray().size(), 1u);
  EXPECT_EQ(itemText(whole), "\"" + std::string(102398, 'x') + "\"");

  json::Value cut = resultOf(out[1]);
  ASSERT_EQ(cut.find("content")->asArray().size(), 2u);
  EXPECT_EQ(itemText(cut), "\"" + std::string(102399, 'x'));
  EXPECT_EQ(itemText(cut, 1),
            "[truncated at 102400 bytes — narrow the query or use a limit to see the rest]");
  EXPECT_FALSE(isError(cut));
}

// The first call would take 5000 ms and the signal comes at 1500 ms, so ending in under 4 s is
// possible only if the wait was cut short. Just that call is answered; the second call and the
// ping behind it get nothing.
TEST_F(McpServe, InterruptAnswersTheCallInFlightAndEndsTheServer) {
  Sandbox sb({"--fail", "notify.channel.list=slow:5000"});
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    RunOptions o;
    o.args = {"--server", sb.url(), "mcp", "serve"};
    o.input = callLine(1, "notify_channel_list") + callLine(2, "discovery_provider_list") +
              R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
              "\n";
    // The delay leaves the program time to start and send the slow call before the signal arrives.
    o.signal = std::make_pair(std::chrono::milliseconds(1500), sig);
    auto start = std::chrono::steady_clock::now();
    RunResult r = Exec(home, o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the slow call was not cut short";
    // 128 plus the signal number: 2 for SIGINT, 15 for SIGTERM. Exec reports the same codes for a
    // process killed outright, so the message and the answer checked below are what show an
    // orderly end.
    EXPECT_EQ(r.code, sig == SIGINT ? 130 : 143);
    EXPECT_EQ(r.err, "drova: interrupted\n");
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    json::Value failed = resultOf(out[0]);
    EXPECT_TRUE(isError(failed)) << out[0];
    EXPECT_EQ(itemText(failed), "interrupted");
  }
}

// A ping padded to exactly `size` bytes.
std::string paddedPing(int id, size_t size) {
  std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"pad\":\"";
  // The 2 stands for the closing quote and brace. For id 3 and size 100 the head is 31 bytes,
  // which leaves 67 letters. A size smaller than the head plus 2 would wrap the unsigned
  // subtraction.
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

// The newline is not part of the count: a line of exactly 8388608 bytes is answered, one of
// 8388609 is not. The short third ping shows that the server stops there instead of skipping to
// the next line, while the first answer still reaches stdout.
TEST_F(McpServe, LineOfEightMiBIsAnsweredAndOneByteMoreEndsWithAFailure) {
  Sandbox sb;
  const size_t max = 8 * 1024 * 1024;
  RunResult r = serve(sb, paddedPing(1, max) + "\n" + paddedPing(2, max + 1) + "\n" +
                              paddedPing(3, 100) + "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                   "\n");
  EXPECT_EQ(r.err, "drova: read request: line longer than 8388608 bytes\n");
}

// A valid ping waits on stdin in both runs, so an empty stdout shows that bad arguments end the
// program before it answers anything. Both cases exit with 2.
TEST_F(McpServe, RefusesBeforeReadingAnyRequest) {
  Sandbox sb;
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                     "\n";
  RunResult stray = serve(sb, ping, {"extra"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.out, "");
  EXPECT_EQ(stray.err,
            "drova: unknown command \"extra\" for \"drova mcp serve\"\n"
            "  hint: see `drova mcp serve --help`\n");

  RunResult broken = serve(sb, ping, {"--timeout", "soon"});
  EXPECT_EQ(broken.code, 2) << broken.err;
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(broken.err.starts_with("drova: configuration")) << broken.err;
}

// Needs no sandbox, so it stays outside the fixture and runs in builds without one. The help text
// is matched from its start, which leaves room for more output after the listed flags.
TEST(McpHelp, LongHelpAndFlags) {
  TempDir home;
  RunResult r = Exec(home, {"mcp", "serve", "--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      "Serve the capability manifest as MCP tools over stdio.\n\n"
      "Uses the same dispatch as the human CLI, so the two cannot drift. Tool schemas\n"
      "carry required parameters, types and descriptions from the manifest.\n\n"
      "By default only read capabilities are offered. Capabilities that spend provider\n"
      "credits or model time (risk: costly) need --allow-costly; capabilities that\n"
      "change data (write, destructive) need --allow-write. There is no per-call\n"
      "confirmation over MCP, so the flag is the confirmation: give it only to an agent\n"
      "you trust with that.\n\nUsage:\n  drova mcp serve [flags]\n\nFlags:\n"
      "      --allow-costly   also offer capabilities that spend provider credits or model time\n"
      "      --allow-write    also offer capabilities that change data (write, destructive)\n"
      "  -h, --help           help for serve\n"))
      << r.out;
  RunResult group = Exec(home, {"mcp"});
  EXPECT_EQ(group.code, 0);
  EXPECT_TRUE(group.out.starts_with("Model Context Protocol server\n")) << group.out;
  EXPECT_NE(group.out.find("  serve       Serve the manifest as MCP tools over stdio\n"),
            std::string::npos)
      << group.out;
}

// The program named `name` on this process's PATH, or "".
std::string onPath(const std::string& name) {
  // An unset PATH is read as empty and yields no candidates. An empty entry between colons means
  // the current folder, hence the ".".
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A real agent-side client: the official MCP TypeScript SDK's stdio transport
// starts `drova mcp serve` and validates every answer against the protocol's
// schemas.
TEST_F(McpServe, OfficialSdkClientAcceptsEveryAnswer) {
  std::string node = onPath("node");
  if (node.empty()) GTEST_SKIP() << "node is not on PATH: the MCP SDK client test needs Node.js";
  std::string dir = SourceDir() + "/tests/mcp_client";
  struct stat st {};
  // Looks for the SDK package itself, so a node_modules folder without it also leads to a skip.
  if (stat((dir + "/node_modules/@modelcontextprotocol/sdk").c_str(), &st) != 0) {
    GTEST_SKIP() << "tests/mcp_client/node_modules is missing: run scripts/install-deps "
                    "(it runs npm install there)";
  }
  Sandbox sb;
  RunOptions o;
  o.program = node;
  // Node is the program that Exec runs here; the script receives the drova binary and the sandbox
  // URL as arguments.
  o.args = {dir + "/client.mjs", DrovaBin(), sb.url()};
  RunResult r = Exec(home, o);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The closing line is required as well as exit code 0, so a script that stops early without an
  // error does not pass.
  EXPECT_TRUE(r.out.ends_with("mcp client: ok\n")) << r.out;
}

}  // namespace
}  // namespace drova::e2e
