/*
 * Runs the program under test as a child process and returns its output, error text, exit code and
 * whether it ran out of time. The short Exec fills in a RunOptions and passes it to the full one,
 * which builds the environment and arguments, connects pipes or pseudo-terminals, forks, and then
 * serves all the streams from one poll loop. Pty and setNonBlocking support that loop, which
 * relies on descriptors that never block and on the parent closing its copies of the child's ends.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace drova::e2e {
namespace fs = std::filesystem;

// Both paths are fixed at compile time through macros, so the tests do not search for them at run
// time.
std::string DrovaBin() { return DROVA_BIN; }
std::string SourceDir() { return DROVA_SOURCE_DIR; }

namespace {

// Has no destructor: Exec closes each end itself, and -1 marks an end that was never opened.
struct Pty {
  int master = -1, slave = -1;
  void open() {
    struct winsize ws {};
    ws.ws_col = 120;
    ws.ws_row = 40;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    // Raw output: no "\n" -> "\r\n" translation, so bytes compare as written.
    struct termios t {};
    tcgetattr(slave, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Without this, bytes written to the master would come back as output.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &t);
  }
};

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult Exec(const TempDir& home, std::vector<std::string> args, std::string input) {
  RunOptions o;
  o.args = std::move(args);
  o.input = std::move(input);
  return Exec(home, o);
}

RunResult Exec(const TempDir& home, const RunOptions& opts) {
  // A program that ends before reading its input closes the pipe; writing the
  // rest must fail with EPIPE, not end the test process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> env = {
      {"HOME", home.path()},
      {"DROVA_CONFIG_DIR", home.path() + "/.config/drova"},
      {"LANG", "C.UTF-8"},
      {"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"},
  };
  // Entries from the caller replace the defaults. An empty DROVA_CONFIG_DIR removes the variable
  // altogether, while any other empty value is passed on as set but empty.
  for (const auto& [k, v] : opts.env) {
    if (v.empty() && (k == "DROVA_CONFIG_DIR")) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers are taken only once env_strings is complete, since a later push_back could move
  // the strings and leave them dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // execve does not search PATH, so this has to be a path to the executable.
  std::string program = opts.program.empty() ? DrovaBin() : opts.program;
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  Pty in_pty, out_pty, err_pty;
  std::string in_file;
  if (opts.in == Stream::Tty) in_pty.open();
  if (opts.in == Stream::Pipe && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  if (opts.in == Stream::File) in_file = home.write(".stdin-fixture", opts.input);
  // sharedTty wins over the two separate flags: both streams go to one terminal, their text
  // arrives interleaved in res.out, and res.err stays empty.
  const bool out_tty = opts.outTty || opts.sharedTty;
  const bool err_tty = opts.errTty && !opts.sharedTty;
  if (out_tty) {
    out_pty.open();
  } else if (pipe(out_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  if (err_tty) {
    err_pty.open();
  } else if (!opts.sharedTty && pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  std::string cwd = opts.cwd.value_or(home.path());

  // Arguments, environment and working directory are all prepared before the fork, so the child
  // only makes system calls until execve.
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setsid();
    int in_fd = -1;
    switch (opts.in) {
      case Stream::Pipe: in_fd = in_pipe[0]; break;
      case Stream::Tty: in_fd = in_pty.slave; break;
      case Stream::Null: in_fd = open("/dev/null", O_RDONLY); break;
      case Stream::File: in_fd = open(in_file.c_str(), O_RDONLY); break;
    }
    dup2(in_fd, 0);
    dup2(out_tty ? out_pty.slave : out_pipe[1], 1);
    dup2(opts.sharedTty ? out_pty.slave : err_tty ? err_pty.slave : err_pipe[1], 2);
    // The child also inherited the parent's pipe ends. If it kept the write end of its own stdin,
    // it would never see end of input.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Ignored signals stay ignored across execve, so the SIGPIPE setting made above would
    // otherwise reach the program.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }

  int out_fd = out_tty ? out_pty.master : out_pipe[0];
  int err_fd = opts.sharedTty ? -1 : err_tty ? err_pty.master : err_pipe[0];
  // While the parent holds a write end open, reading the other end cannot report EOF and the loop
  // would not finish.
  if (out_tty) close(out_pty.slave); else close(out_pipe[1]);
  if (err_tty) close(err_pty.slave); else if (!opts.sharedTty) close(err_pipe[1]);
  if (opts.in == Stream::Tty) close(in_pty.slave);
  int in_fd = -1;
  if (opts.in == Stream::Pipe) {
    close(in_pipe[0]);
    in_fd = in_pipe[1];
    setNonBlocking(in_fd);
  }
  setNonBlocking(out_fd);
  if (err_fd >= 0) setNonBlocking(err_fd);

  RunResult res;
  size_t written = 0;
  // Closing at once gives the child an immediate end of input; the loop closes the pipe only after
  // a write.
  if (in_fd >= 0 && opts.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  bool out_open = true, err_open = err_fd >= 0;
  int status = 0;
  bool exited = false;
  char buf[65536];
  while (out_open || err_open || !exited) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!signalled && opts.signal && elapsed >= opts.signal->first) {
      kill(pid, opts.signal->second);
      signalled = true;
    }
    // From here on the kill is repeated each round until the child has been reaped.
    if (elapsed >= opts.timeout) {
      kill(pid, SIGKILL);
      res.timedOut = true;
    }
    struct pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { out_i = n; fds[n++] = {out_fd, POLLIN, 0}; }
    if (err_open) { err_i = n; fds[n++] = {err_fd, POLLIN, 0}; }
    if (in_fd >= 0) { in_i = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    // The 20 ms limit keeps the signal, timeout and exit checks running while the child is silent,
    // so a signal due at 7 ms may go out at about 20 ms.
    poll(fds, static_cast<nfds_t>(n), 20);
    // Reads until EAGAIN, which is why the descriptors must be non-blocking. POLLHUP counts as
    // readable because a closed pipe may report nothing else.
    auto drain = [&](int idx, int fd, std::string& into, bool& open_flag, bool force = false) {
      if (!force && (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))) return;
      for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) { into.append(buf, static_cast<size_t>(r)); continue; }
        if (r < 0 && errno == EAGAIN) return;
        open_flag = false;  // EOF, or EIO from a pty whose slave side is gone
        return;
      }
    };
    drain(out_i, out_fd, res.out, out_open);
    drain(err_i, err_fd, res.err, err_open);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A pipe may take only part of the input: if 65536 of 100000 bytes go in, the next round
      // continues at offset 65536. An error other than EAGAIN, such as EPIPE, counts as finished
      // and drops the rest.
      ssize_t w = write(in_fd, opts.input.data() + written, opts.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN) written = opts.input.size();
      if (written >= opts.input.size()) { close(in_fd); in_fd = -1; }
    }
    if (!exited) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
    // A pty master may never report EOF while another holder keeps the slave;
    // once the child is gone, read what is left and stop.
    if (exited && (out_tty || err_tty)) {
      // Forced, because the child may have written its last bytes after poll returned, and the old
      // revents would not show them.
      if (out_tty && out_open) { drain(out_i, out_fd, res.out, out_open, true); out_open = false; }
      if (err_tty && err_open) { drain(err_i, err_fd, res.err, err_open, true); err_open = false; }
    }
    // After a timeout, a descendant of the child may still hold the pipes open, so waiting for EOF
    // could hang.
    if (res.timedOut && exited) break;
  }
  if (in_fd >= 0) close(in_fd);
  close(out_fd);
  if (err_fd >= 0) close(err_fd);
  if (opts.in == Stream::Tty) close(in_pty.master);
  // Death by signal follows the shell convention, so a run killed at its timeout by SIGKILL (9)
  // gives 137. Codes 126 and 127 can also come from the child branch above, when chdir or execve
  // fails.
  if (WIFEXITED(status)) res.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) res.code = 128 + WTERMSIG(status);
  return res;
}

}  // namespace drova::e2e
