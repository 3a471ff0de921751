// Fault injection end to end: drova-sandbox misbehaves in the ways a real
// server or network can (a connection reset in the middle of a body, a body
// that never ends or trickles, rate limits in a row, a huge body, broken JSON
// at any depth, a redirect), and every run must end within its limits with
// the failure it names, never hang or crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/harness_sandbox.h"

namespace drova::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SandboxBin().empty()) GTEST_SKIP() << "no drova-sandbox in this build";
  }
  TempDir home;

  // Runs `monitor assets list` against a sandbox whose list action has `shape`.
  RunResult list(const std::string& shape, std::vector<std::string> extra = {},
                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    Sandbox sb({"--fail", "monitor.assets.getMany=" + shape});
    RunOptions o;
    o.args = {"--server", sb.url(), "monitor", "assets", "list", "-o", "json"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.timeout = limit;
    return Exec(home, o);
  }
};

TEST_F(Faults, BrokenTransfersEndWithTheirFailure) {
  struct Case {
    std::string shape;
    int code;
    std::string err_start;
  };
  const Case cases[] = {
      {"cut", 1, "drova: read response\n"},
      {"reset", 1, "drova: cannot reach http://127.0.0.1:"},
      // The answer began, so running out of time while its body is read is a
      // failure to read the body; each attempt ends at the timeout.
      {"endless", 1, "drova: read response\n"},
      {"trickle:300", 1, "drova: read response\n"},
      {"slow:5000", 7, "drova: request timed out after 1s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto start = Clock::now();
    RunResult r = list(c.shape, {"--timeout", "1s"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    // Three attempts at most (a timeout before the answer is not retried).
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(12));
  }
}

TEST_F(Faults, RateLimitsInARowEndWithExitSix) {
  for (std::string shape : {"status:429", "envelope:RATE_LIMIT_EXCEEDED@429"}) {
    SCOPED_TRACE(shape);
    RunResult r = list(shape);
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Faults, BrokenJSONAtAnyDepthIsReportedNotCrashedOn) {
  for (int depth : {0, 1, 2, 7, 100, 1000, 100000}) {
    SCOPED_TRACE(depth);
    RunResult r = list("deepjson:" + std::to_string(depth));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "drova: server returned a body that is not JSON\n");
  }
}

TEST_F(Faults, AHundredMegabyteAnswerIsRead) {
  RunResult r = list("size:100000000", {"-o", "json"}, std::chrono::milliseconds(120000));
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.out.size(), 100000001u);  // the JSON string and a line end
  EXPECT_EQ(r.err, "");
}

TEST_F(Faults, ARedirectNamesItsTargetButNoSecret) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    RunResult r = list("redirect:" + std::to_string(status));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "drova: HTTP " + std::to_string(status) +
                         " from monitor.assets.getMany: redirect to \"http://elsewhere.invalid/login\" "
                         "not followed\n"
                         "  hint: point --server at the address the server redirects to; `drova env` "
                         "shows which layer set it\n");
  }
}

}  // namespace
}  // namespace drova::e2e

namespace drova::e2e {
namespace {

// A small file system of its own for the configuration folder, so that it can
// fill up or turn read-only. Needs the right to mount (root in CI); skipped
// where that is missing.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home.path() + "/.config/drova";
    std::filesystem::create_directories(dir_);
    if (std::system(("mount -t tmpfs -o size=64k,mode=0700 drova-test " + dir_ + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a file system here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) (void)std::system(("umount " + dir_).c_str());
  }

  // Writes filler until the file system is full.
  void fill() const {
    FILE* f = std::fopen((dir_ + "/filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string block(1024, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir home;
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, AFullOrReadOnlyDiskKeepsTheOldFilesAndLeavesNoTemporaryFile) {
  ASSERT_EQ(Exec(home, {"profile", "set", "a", "--server", "http://a"}).code, 0);
  ASSERT_EQ(Exec(home, {"auth", "login"}, "tok-123456789\n").code, 0);
  const std::string config = home.read(".config/drova/config.yaml");
  const std::string creds = home.read(".config/drova/credentials.yaml");
  fill();

  RunResult r = Exec(home, {"profile", "set", "b", "--server", "http://" + std::string(8000, 'b')});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "drova: write " + dir_ + "/config.yaml: no space left on device\n");
  r = Exec(home, {"auth", "login", "--profile", "b"}, std::string(8000, 't') + "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.substr(r.err.find("drova: ")),
            "drova: write " + dir_ + "/credentials.yaml: no space left on device\n");
  EXPECT_EQ(home.read(".config/drova/config.yaml"), config);
  EXPECT_EQ(home.read(".config/drova/credentials.yaml"), creds);
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.yaml", "credentials.yaml", "filler"}));

  std::filesystem::remove(dir_ + "/filler");
  ASSERT_EQ(std::system(("mount -o remount,ro " + dir_).c_str()), 0);
  r = Exec(home, {"profile", "set", "b", "--server", "http://b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "drova: open " + dir_ + "/config.yaml: read-only file system\n");
  r = Exec(home, {"auth", "logout"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "drova: open " + dir_ + "/credentials.yaml: read-only file system\n");
  EXPECT_EQ(home.read(".config/drova/config.yaml"), config);
  EXPECT_EQ(home.read(".config/drova/credentials.yaml"), creds);
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.yaml", "credentials.yaml"}));
}

}  // namespace
}  // namespace drova::e2e

namespace drova::e2e {
namespace {

TEST(SignalDuringWrite, NoFileIsLeftHalfWritten) {
  TempDir home;
  const std::string dir = home.path() + "/.config/drova";
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    RunOptions o;
    o.args = {"profile", "set", "p" + std::to_string(i), "--server", "http://h" + std::to_string(i)};
    o.signal = std::make_pair(std::chrono::milliseconds(i % 15), i % 2 == 0 ? SIGINT : SIGTERM);
    RunResult r = Exec(home, o);
    RunResult list = Exec(home, {"profile", "list", "-o", "json"});
    // Whatever the moment of the signal, the file is the old one or the new one.
    EXPECT_EQ(list.code, 0) << list.err;
    if (r.code == 0) {
      EXPECT_NE(list.out.find("\"p" + std::to_string(i) + "\""), std::string::npos);
    }
    if (std::filesystem::exists(dir)) {
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".config.yaml.tmp-"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace drova::e2e
