#include "command/auth.h"

#include <fmt/format.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "auth/credential.h"
#include "command/output.h"
#include "command/root.h"
#include "config/config.h"
#include "util/format.h"
#include "util/text.h"

namespace drova::command {
namespace {

// A credential line of this many bytes or more is not read.
constexpr size_t kMaxLine = 65536;

// EchoOff switches a terminal's echo off for as long as it lives, so a pasted
// secret never appears on the screen. The destructor puts the saved settings
// back, so every way out of the read (a line, end of input, an error, an
// interrupt) restores the terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSANOW keeps what the user typed or pasted ahead of the prompt.
    active_ = tcsetattr(fd, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  struct termios saved_ {};
  bool active_ = false;
};

enum class ReadOutcome { Line, NoLine, Cancelled };

// readFirstLine reads one line from `fd` a byte at a time, so nothing after
// the line is consumed. A line ends at a line feed (a carriage return before
// it is dropped) or at the end of input after at least one byte. End of input
// before any byte, a read error and a line of kMaxLine bytes or more give
// NoLine. The wait is a poll with a short timeout rather than a blocking read:
// the interrupt handler restarts reads, and the cancelled context is what
// tells this loop to stop.
ReadOutcome readFirstLine(int fd, const Context& ctx, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (ctx.Done()) return ReadOutcome::Cancelled;
    struct pollfd p {
      fd, POLLIN, 0
    };
    int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) return ReadOutcome::NoLine;
    if (n <= 0) continue;
    char c = 0;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadOutcome::NoLine;
    }
    if (got == 0) return any ? ReadOutcome::Line : ReadOutcome::NoLine;
    any = true;
    if (c == '\n') break;
    line += c;
    if (line.size() >= kMaxLine) return ReadOutcome::NoLine;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ReadOutcome::Line;
}

Error noCredential(std::string cause) {
  return errs::Wrap(Kind::Usage, "no credential supplied on stdin", errs::Plain(std::move(cause)));
}

Result<void> runLogin(Runtime& rt, const cli::Command& cmd, const std::string& scheme_opt) {
  if (auto r = rt.resolve(); !r) return r;
  const std::string& profile = rt.config().profile;
  writeErr(rt, fmt::format("Paste credential for profile {} (input is not echoed to stdout): ",
                           util::Quote(profile)));
  std::string line;
  ReadOutcome got;
  bool terminal = false;
  {
    EchoOff quiet(fileno(rt.in()));
    terminal = quiet.active();
    got = readFirstLine(fileno(rt.in()), *cmd.Context(), line);
  }
  if (got == ReadOutcome::Cancelled) {
    // The user's Enter never came: end the prompt line before the error.
    if (terminal) writeErr(rt, "\n");
    return noCredential("context canceled");
  }
  if (got == ReadOutcome::NoLine) return noCredential("no line on stdin");
  std::string token(util::TrimAsciiSpace(line));
  if (token.empty()) return Error{Kind::Usage, "empty credential"};
  // A control character would end up in a request header, where a line
  // break starts a header of the sender's choosing.
  if (auth::HasControlCharacter(token)) {
    return Error{Kind::Usage, "the credential contains a control character", {},
                 "paste the token alone, on one line"};
  }

  std::string scheme = scheme_opt;
  if (scheme.empty() || scheme == "auto") scheme = std::string(auth::DetectScheme(token));
  if (auto r = rt.store().Set(profile, auth::Credential{token, scheme}); !r) return r;
  writeErr(rt, fmt::format("\nStored {} ({}) for profile {} in {}\n", auth::Redact(token), scheme,
                           util::Quote(profile), rt.store().Name()));
  return {};
}

Result<void> runLogout(Runtime& rt) {
  if (auto r = rt.resolve(); !r) return r;
  // A token from --token, DROVA_TOKEN or a project env file is not touched.
  const std::string& profile = rt.config().profile;
  if (auto r = rt.store().Delete(profile); !r) return r;
  writeErr(rt, fmt::format("Removed credential for profile {}\n", util::Quote(profile)));
  return {};
}

Result<void> runStatus(Runtime& rt, const cli::Command& cmd) {
  if (auto r = rt.resolve(); !r) return r;
  const auth::Resolved& c = rt.credential();
  auto orDash = [](std::string_view s) { return s.empty() ? std::string("-") : std::string(s); };
  json::Object row{{"profile", rt.config().profile},
                   {"server", rt.config().server.value},
                   {"token", c.token.empty() ? std::string("-") : auth::Redact(c.token)},
                   {"scheme", orDash(c.scheme)},
                   {"source", orDash(config::SourceName(c.source))}};
  return renderRows(rt, cmd, {std::move(row)}, {"profile", "server", "token", "scheme", "source"});
}

std::unique_ptr<cli::Command> newLoginCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("login", "Store a credential for the active profile",
                                            loginLong(config::Dir()));
  cmd->args = noArgs;
  auto scheme = std::make_shared<std::string>();
  cmd->Flags().String(scheme.get(), "scheme", 0, "auto",
                      "How to present the credential: auto|bearer|session|cookie");
  Runtime* rtp = &rt;
  cmd->run = [rtp, scheme](cli::Command& self, const std::vector<std::string>&) {
    return runLogin(*rtp, self, *scheme);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newLogoutCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("logout",
                                            "Remove the stored credential for the active profile");
  cmd->args = noArgs;
  Runtime* rtp = &rt;
  cmd->run = [rtp](cli::Command&, const std::vector<std::string>&) { return runLogout(*rtp); };
  return cmd;
}

std::unique_ptr<cli::Command> newStatusCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("status",
                                            "Show the credential in effect and where it came from");
  cmd->args = noArgs;
  Runtime* rtp = &rt;
  cmd->run = [rtp](cli::Command& self, const std::vector<std::string>&) {
    return runStatus(*rtp, self);
  };
  return cmd;
}

}  // namespace

std::string loginLong(std::string_view configDir) {
  return fmt::format(
      "Store a credential for the active profile.\n"
      "\n"
      "The token is read from stdin, never from a flag — a credential passed as an\n"
      "argument lands in shell history and process listings. It is written to\n"
      "{}/credentials.yaml with mode 0600, separate from config.yaml.",
      configDir);
}

std::unique_ptr<cli::Command> newAuthCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("auth", "Manage credentials");
  cmd->args = noArgs;
  cmd->run = printHelp;
  cmd->AddCommand(newLoginCmd(rt));
  cmd->AddCommand(newLogoutCmd(rt));
  cmd->AddCommand(newStatusCmd(rt));
  return cmd;
}

}  // namespace drova::command
