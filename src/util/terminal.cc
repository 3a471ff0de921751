/*
 * Judges a descriptor by the file type fstat reports; a null stream gives false before fileno is
 * reached.
 */
#include "util/terminal.h"

#include <sys/stat.h>

namespace drova::util {

bool IsTerminal(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool IsTerminal(std::FILE* f) { return f != nullptr && IsTerminal(::fileno(f)); }

}  // namespace drova::util
