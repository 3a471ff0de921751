#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

// The parts of the process environment that configuration depends on. Passed
// in explicitly so that tests run against a made-up environment, home and
// working directory instead of the real ones.
namespace drova::config {

struct Env {
  // The value of an environment variable; "" when it is not set.
  std::function<std::string(std::string_view name)> get;
  // The user's home directory; "" when it cannot be determined.
  std::string home;
  // The current working directory; "" when it cannot be determined.
  std::string cwd;
};

// ProcessEnv reads the live process environment through `get`, and the home
// (HOME) and working directory as they are now.
Env ProcessEnv();

// FakeEnv serves `vars` instead of the process environment.
Env FakeEnv(std::map<std::string, std::string, std::less<>> vars, std::string home,
            std::string cwd);

}  // namespace drova::config
