/*
 * Calls ProtectProcess in a forked child, which reads back the core limits, the dumpable flag and
 * the SIGXFSZ handling and reports through its exit status.
 */
#include "util/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace drova::util {
namespace {

// Runs in a child, so the test process keeps its own settings.
TEST(ProtectProcess, NoCoreDumpsAndWritesPastTheSizeLimitFail) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ProtectProcess();
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    // A null new action makes sigaction only read the current one.
    struct sigaction sa {};
    ::sigaction(SIGXFSZ, nullptr, &sa);
    const bool ok = core.rlim_cur == 0 && core.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE) == 0 &&
                    sa.sa_handler == SIG_IGN;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace drova::util
