/*
 * Runs the sandbox server as a child process and talks to it over raw sockets. The Sandbox
 * constructor forks, then reads the child's stdout until a line gives the port that the system
 * picked, from which it sets the port and URL. The child's stderr goes to a temporary file that
 * log() rereads from the start on each call and the destructor removes after ending the child.
 * Http and PostAction open a fresh HttpConnection per request, while a test that holds one can
 * call Send repeatedly on the same socket.
 */
#include "e2e/harness_sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace drova::e2e {

namespace fs = std::filesystem;

std::string SandboxBin() {
#ifdef DROVA_SANDBOX_BIN
  return DROVA_SANDBOX_BIN;
#else
  return "";
#endif
}

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever". Part milliseconds are cut
// off, so callers treat 0 as expired.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Sandbox::Sandbox(std::vector<std::string> flags) {
  std::string bin = SandboxBin();
  if (bin.empty()) throw std::runtime_error("this build has no drova-sandbox");
  std::string tmpl = (fs::temp_directory_path() / "drova-sandbox-log-XXXXXX").string();
  // mkstemp replaces the six X characters in place, so tmpl holds the real file name afterwards.
  int log_fd = mkstemp(tmpl.data());
  if (log_fd < 0) throw std::runtime_error("mkstemp failed");
  log_path_ = tmpl;
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> args = {bin, "--port", "0"};
  args.insert(args.end(), flags.begin(), flags.end());
  // These pointers refer into the strings of args, which must stay unchanged until execv. Building
  // the array before the fork leaves the child with little more than system calls to make.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(log_fd, 2);
    // Runs after both dup2 calls, since it closes the originals along with other descriptors
    // inherited from the test process.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // An ignored signal stays ignored across execv, so the defaults are restored here; the
    // destructor relies on SIGTERM reaching the child.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // With the parent's write end closed, read reports end of file if the child dies early, and the
  // loop below need not wait out its 10 seconds.
  close(out[1]);
  close(log_fd);
  out_fd_ = out[0];

  // Read the one line that says where it listens.
  std::string line;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    pollfd p{out_fd_, POLLIN, 0};
    int left = remainingMs(deadline);
    if (left == 0 || poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  const std::string prefix = "listening on http://127.0.0.1:";
  // rfind from position 0 can match only at the start of the line. A constructor that throws gets
  // no destructor call, so the child is killed and reaped here.
  if (line.rfind(prefix, 0) != 0) {
    std::string why = log();
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("drova-sandbox did not start: " + line + why);
  }
  port_ = std::atoi(line.c_str() + prefix.size());
  url_ = "http://127.0.0.1:" + std::to_string(port_);
}

Sandbox::~Sandbox() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid returns 0 while the child still runs. Once it has ended, the same call reaps it, so
    // no zombie is left behind.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (!log_path_.empty()) {
    std::error_code ec;
    fs::remove(log_path_, ec);
  }
}

std::string Sandbox::log() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

HttpConnection::HttpConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) close(fd_);
}

// Use one call at a time per connection: the input buffer is local, so bytes beyond the counted
// body are dropped. After a timeout the result may already carry a status and headers, but its
// body stays empty.
HttpResponse HttpConnection::Send(const std::string& method, const std::string& path,
                                  const std::string& body,
                                  const std::map<std::string, std::string>& headers,
                                  int timeout_ms) {
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST with an empty body still announces a length of 0, so the server knows that nothing
  // follows.
  if (!body.empty() || method == "POST") {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n" + body;
  HttpResponse res;
  // MSG_NOSIGNAL turns a write to a closed connection into an error result; SIGPIPE would by
  // default end the whole test process.
  if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    res.error = "send failed";
    return res;
  }
  std::string in;
  size_t head_end = std::string::npos, want = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // The 4 covers the blank line after the headers: with head_end 60 and a Content-Length of 2,
    // the answer is complete at 66 bytes.
    if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
    pollfd p{fd_, POLLIN, 0};
    int left = remainingMs(deadline);
    if (left == 0 || poll(&p, 1, left) == 0) {
      res.error = "timeout";
      return res;
    }
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      res.error = errno == ECONNRESET ? "reset" : std::strerror(errno);
      return res;
    }
    if (n == 0) {
      // Leaves the loop instead of returning, so that a truncated answer keeps the part of the
      // body that did arrive.
      res.error = head_end == std::string::npos ? "closed" : "truncated";
      break;
    }
    in.append(buf, static_cast<size_t>(n));
    // The search covers all the input so far, which finds a separator split across two reads. The
    // headers are parsed just once, when it first appears.
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      std::istringstream head(in.substr(0, head_end));
      std::string line;
      std::getline(head, line);
      // In "HTTP/1.1 200 OK" the code starts at index 9, and atoi stops at the space after it.
      if (line.size() > 12) res.status = std::atoi(line.c_str() + 9);
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        res.headers[lowerCase(line.substr(0, colon))] = value;
      }
      // Without a Content-Length header this is 0, and the answer is taken as complete with an
      // empty body.
      want = static_cast<size_t>(std::atoll(res.headers["content-length"].c_str()));
    }
  }
  if (head_end != std::string::npos) res.body = in.substr(head_end + 4, want);
  return res;
}

HttpResponse Http(int port, const std::string& method, const std::string& path,
                  const std::string& body, const std::map<std::string, std::string>& headers) {
  HttpConnection conn(port);
  return conn.Send(method, path, body, headers);
}

HttpResponse PostAction(int port, const std::string& action, const std::string& json_params,
                        const std::map<std::string, std::string>& headers) {
  std::string path = "/api/" + action;
  for (size_t i = 5; i < path.size(); ++i) {
    if (path[i] == '.') path[i] = '/';
  }
  std::map<std::string, std::string> h = {{"Content-Type", "application/json"},
                                          {"Accept", "application/json"}};
  h.insert(headers.begin(), headers.end());
  return Http(port, "POST", path, json_params, h);
}

}  // namespace drova::e2e
