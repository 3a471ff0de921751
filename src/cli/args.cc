/*
 * The counting factories return closures that keep their limits by value and compare them, through
 * one shared helper, with the number of positional arguments. NoArgs instead names the first stray
 * word and the command's path. A refusal is a plain error.
 */
#include <fmt/format.h>

#include "cli/command.h"
#include "util/format.h"

namespace drova::cli {

namespace {

// A direct comparison with args.size() would turn -1 into the largest size_t, so a maximum of -1
// would accept anything. Here it counts as 0, while the messages still show the caller's n.
size_t count(int n) { return n < 0 ? 0 : static_cast<size_t>(n); }

}  // namespace

ArgsFunc NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (args.empty()) return {};
    return errs::Plain(fmt::format("unknown command {} for {}", util::Quote(args[0]),
                                   util::Quote(cmd.CommandPath())));
  };
}

ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (args.size() == count(n)) return {};
    return errs::Plain(fmt::format("accepts {} arg(s), received {}", n, args.size()));
  };
}

ArgsFunc MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (args.size() <= count(n)) return {};
    return errs::Plain(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
  };
}

ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (args.size() >= count(n)) return {};
    return errs::Plain(
        fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
  };
}

// Both ends are included: 1 and 2 accept one or two arguments. A min of 3 with a max of 2 refuses
// every count.
ArgsFunc RangeArgs(int min, int max) {
  return [min, max](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (args.size() >= count(min) && args.size() <= count(max)) return {};
    return errs::Plain(
        fmt::format("accepts between {} and {} arg(s), received {}", min, max, args.size()));
  };
}

}  // namespace drova::cli
