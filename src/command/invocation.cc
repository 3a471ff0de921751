/*
 * Builds the whole warning line first, then hands it to stdio in one write.
 */
#include "command/invocation.h"

#include <fmt/format.h>

namespace drova::command {

void writeWarning(std::FILE* err, std::string_view text) {
  std::string line = fmt::format("warning: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

}  // namespace drova::command
