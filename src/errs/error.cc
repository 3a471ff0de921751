/*
 * Builds error values, renders them as text and maps their kind to an exit status. Plain and Wrapf
 * mark their errors plain, which keeps IsInterrupt from matching them; Wrap keeps the kind it is
 * given.
 */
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
    // 130 and 143 follow the shell convention of 128 plus the signal number, 2 or 15.
    case Kind::Interrupted: return 130;
    case Kind::Terminated: return 143;
    default: return 1;
  }
}

std::string Error::text() const {
  if (code.empty()) return msg;
  return fmt::format("{} ({})", msg, code);
}

Error Interrupted(int signal) {
  // 15 is SIGTERM on every system this runs on; errs includes no system header.
  return Error{signal == 15 ? Kind::Terminated : Kind::Interrupted, "interrupted"};
}

bool IsInterrupt(const Error& e) {
  return !e.plain && (e.kind == Kind::Interrupted || e.kind == Kind::Terminated);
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
  // The text must be taken before the next line moves the cause away.
  Error e = Plain(fmt::format("{}: {}", prefix, cause.text()));
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace drova::errs
