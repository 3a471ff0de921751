/*
 * Supplies the variable lookup, home and working directory that configuration reads, from the
 * running process or from a given map. Either way an unset variable and an empty one look the same
 * to callers.
 */
#include "config/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace drova::config {
namespace {

std::string getenvText(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

std::string workingDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // ERANGE means the path did not fit, so a buffer of twice the size is tried; another error
    // ends the loop with an empty text.
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Env ProcessEnv() {
  return Env{getenvText, getenvText("HOME"), workingDir()};
}

Env FakeEnv(std::map<std::string, std::string, std::less<>> vars, std::string home,
            std::string cwd) {
  auto get = [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  return Env{std::move(get), std::move(home), std::move(cwd)};
}

}  // namespace drova::config
