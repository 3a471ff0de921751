#include "errs/error.h"

#include <fmt/format.h>

namespace drova::errs {

int ExitCode(Kind kind) {
  switch (kind) {
    case Kind::Usage: return 2;
    case Kind::Version: return 3;
    case Kind::Auth: return 4;
    case Kind::Permission: return 5;
    case Kind::RateLimited: return 6;
    case Kind::JobTimeout:
    case Kind::Timeout: return 7;
    default: return 1;
  }
}

std::string Error::text() const {
  if (code.empty()) return msg;
  return fmt::format("{} ({})", msg, code);
}

Error Plain(std::string msg) {
  Error e{Kind::Runtime, std::move(msg)};
  e.plain = true;
  return e;
}

Error Wrap(Kind kind, std::string msg, Error cause) {
  Error e{kind, std::move(msg)};
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Wrapf(std::string_view prefix, Error cause) {
  Error e = Plain(fmt::format("{}: {}", prefix, cause.text()));
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace drova::errs
