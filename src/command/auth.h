#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "command/runtime.h"

namespace drova::command {

// `drova auth` with `login`, `logout` and `status`: the stored credential of
// the profile the configuration layers select.
std::unique_ptr<cli::Command> newAuthCmd(Runtime& rt);

// loginLong gives the long help of `auth login`, naming the credentials file
// in `configDir`.
std::string loginLong(std::string_view configDir);

}  // namespace drova::command
