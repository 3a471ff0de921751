#include "util/process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace drova::util {

void ProtectProcess() {
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  // A core pattern that pipes to a handler ignores the size limit; a process
  // that is not dumpable is never dumped at all.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  (void)::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace drova::util
