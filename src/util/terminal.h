#pragma once

#include <cstdio>

namespace drova::util {

// IsTerminal tells whether the descriptor is a terminal. Any character device
// counts (a console, but also /dev/null), which is the test the command line
// promises for "standard input is a terminal"; a descriptor that cannot be
// examined is not a terminal.
bool IsTerminal(int fd);
bool IsTerminal(std::FILE* f);

}  // namespace drova::util
