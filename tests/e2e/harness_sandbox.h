#pragma once

// Starts drova-sandbox on a free loopback port for the life of an object, and
// speaks plain HTTP/1.1 to it, so tests can check what the server answers
// (and, through its stats, what a client sent) without any client library.

#include <map>
#include <string>
#include <vector>

namespace drova::e2e {

// The built sandbox, or "" when the build has none.
std::string SandboxBin();

class Sandbox {
 public:
  // Starts the sandbox with --port 0 and `flags`, and waits (up to 10 s) for
  // its "listening on" line. Throws std::runtime_error with the sandbox's
  // stderr when it does not start.
  explicit Sandbox(std::vector<std::string> flags = {});
  // Stops it with SIGTERM (SIGKILL if it has not ended after 5 s).
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& url() const { return url_; }  // http://127.0.0.1:PORT
  int port() const { return port_; }
  // What the sandbox wrote to stderr so far (its request log with --verbose).
  std::string log() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  int out_fd_ = -1;
  std::string url_;
  std::string log_path_;
};

struct HttpResponse {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // transport failure: "reset", "closed", "truncated", "timeout", ...
};

// HttpConnection is one kept-alive TCP connection to 127.0.0.1:port.
class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Send writes one request (a body sets Content-Length) and reads its answer
  // by Content-Length, waiting at most timeout_ms.
  HttpResponse Send(const std::string& method, const std::string& path,
                    const std::string& body = "",
                    const std::map<std::string, std::string>& headers = {},
                    int timeout_ms = 10000);

 private:
  int fd_ = -1;
};

// One request on a connection of its own.
HttpResponse Http(int port, const std::string& method, const std::string& path,
                  const std::string& body = "",
                  const std::map<std::string, std::string>& headers = {});

// Post sends an action's JSON parameters the way the client does.
HttpResponse PostAction(int port, const std::string& action, const std::string& json_params,
                        const std::map<std::string, std::string>& headers = {});

}  // namespace drova::e2e
