#pragma once

// Loopback servers for the transport and client tests; only test binaries
// include this header.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace drova::transport::testing {

// One request as the server saw it.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  int remote_port = 0;
  std::chrono::steady_clock::time_point at;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// LoopbackServer answers every GET and POST on 127.0.0.1 with `handler`, on a
// free port, and records what it saw. Handlers may call Pause, which the
// destructor cuts short so that a test never waits for a slow answer to end.
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // `server` may be an httplib::SSLServer; by default a plain one is made.
  explicit LoopbackServer(Handler handler, std::unique_ptr<httplib::Server> server = nullptr)
      : handler_(std::move(handler)),
        owned_(server ? std::move(server) : std::make_unique<httplib::Server>()),
        svr_(*owned_) {
    svr_.set_keep_alive_max_count(100000);
    svr_.set_keep_alive_timeout(30);
    // Without it the body waits behind the headers for the client's delayed ACK.
    svr_.set_tcp_nodelay(true);
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({req.method, req.path, req.body, req.headers, req.remote_port,
                         std::chrono::steady_clock::now()});
      }
      handler_(req, res);
    };
    svr_.Post(".*", serve);
    svr_.Get(".*", serve);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<Seen> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // The number of distinct TCP connections the requests came on.
  size_t connections() {
    std::lock_guard<std::mutex> lock(mu_);
    std::set<int> ports;
    for (const auto& s : seen_) ports.insert(s.remote_port);
    return ports.size();
  }

  // Waits `d` inside a handler, or until the server is being destroyed.
  void Pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, d, [this] { return stopping_; });
  }

 private:
  Handler handler_;
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server& svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Seen> seen_;
};

// RawServer accepts connections on a free loopback port and, for each, reads
// the request head and body, records the request text, writes `reply` as it
// is and closes the connection, abortively (a reset) when `reset` is set.
class RawServer {
 public:
  RawServer(std::string reply, bool reset) : reply_(std::move(reply)), reset_(reset) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req = readRequest(c);
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(req);
      }
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      if (reset_) {
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(c);
    }
  }

  static std::string readRequest(int c) {
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || req.size() < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      size_t end = req.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        size_t body = 0;
        std::string lower;
        for (char ch : req.substr(0, end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t cl = lower.find("content-length:");
        if (cl != std::string::npos) body = std::stoul(lower.substr(cl + 15));
        want = end + 4 + body;
      }
    }
    return req;
  }

  std::string reply_;
  bool reset_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A loopback port with nothing listening on it: connections are refused.
inline int RefusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);  // bound but never listened on, then released
  return port;
}

}  // namespace drova::transport::testing
