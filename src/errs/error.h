#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace drova::errs {

// The failure classes a user or a script must be able to tell apart. The values
// are part of the exit-code contract (see ExitCode).
enum class Kind : int {
  Runtime = 0,
  Usage = 1,
  Version = 2,
  Auth = 3,
  Permission = 4,
  RateLimited = 5,
  JobTimeout = 6,
  Timeout = 7,
  // The run was stopped by an interrupt (SIGINT) or a termination request
  // (SIGTERM); the exit codes follow the shell's 128 + signal number.
  Interrupted = 8,
  Terminated = 9,
};

// The process exit code of a failure of this kind: 1 for Runtime and anything
// unknown, 2..6 for Usage..RateLimited, 7 for both timeouts, 130 for an
// interrupt and 143 for a termination request.
int ExitCode(Kind kind);

// Error is the program's one failure value. Failures that the user need not
// tell apart (file-system errors, the framework's argument-count message) are
// "plain": they carry no kind of their own and exit with 1.
struct Error {
  Kind kind = Kind::Runtime;
  std::string msg;
  std::string code = {};
  std::string hint = {};
  std::shared_ptr<const Error> cause = {};  // kept for inspection, never printed
  bool plain = false;                       // not an error record: exit 1, no hint
  // Nothing of the request reached the server, so sending it again cannot make
  // the server act twice.
  bool unsent = false;

  // msg, or "msg (code)" when a server code is present. Neither the cause nor
  // the hint is part of the text.
  std::string text() const;

  Error& WithHint(std::string h) & {
    hint = std::move(h);
    return *this;
  }
  Error&& WithHint(std::string h) && {
    hint = std::move(h);
    return std::move(*this);
  }
  Error& WithCode(std::string c) & {
    code = std::move(c);
    return *this;
  }
  Error&& WithCode(std::string c) && {
    code = std::move(c);
    return std::move(*this);
  }
  const Error* Unwrap() const { return cause.get(); }

  // The exit code this failure ends the process with.
  int exitCode() const { return plain ? 1 : ExitCode(kind); }
};

// The failure of work stopped by `signal` (SIGINT, or SIGTERM for Terminated):
// "interrupted", with nothing of the cause, which is only the cancellation.
Error Interrupted(int signal);
bool IsInterrupt(const Error& e);

// A plain error: a library or file-system failure passed up as it is.
Error Plain(std::string msg);

// An error record of the given kind with `cause` kept beneath it.
Error Wrap(Kind kind, std::string msg, Error cause);

// A plain error "msg: cause-text" that keeps the cause (the %w of a wrapped error).
Error Wrapf(std::string_view prefix, Error cause);

}  // namespace drova::errs
