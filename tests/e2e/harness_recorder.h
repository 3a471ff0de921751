#pragma once

// An in-process stand-in server on a free loopback port that records every
// request it receives and answers each action with a canned body, so tests can
// check exactly what the program sent (or that it sent nothing).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace drova::e2e {

struct Recorded {
  std::string method;
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Canned {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  int delayMs = 0;
};

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::string url() const;
  // The answer for POST /api/<path of action>; unknown actions get {}.
  void on(const std::string& action, Canned c);
  // A function deciding the answer from the request (for jobs).
  void on(const std::string& action, std::function<Canned(const Recorded&)> fn);
  std::vector<Recorded> requests() const;
  // The request bodies sent to one action, in order.
  std::vector<std::string> bodies(const std::string& action) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drova::e2e
