/*
 * Maps a dotted action to its request path, byte by byte, without validating or escaping it.
 */
#include "transport/invoker.h"

namespace drova::transport {

std::string ActionPath(std::string_view action) {
  std::string path = "/api/";
  path.reserve(path.size() + action.size());
  for (char c : action) path += c == '.' ? '/' : c;
  return path;
}

}  // namespace drova::transport
