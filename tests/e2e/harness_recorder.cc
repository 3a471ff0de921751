/*
 * Runs an HTTP server on a background thread of the test process, which stores each POST under
 * /api/ and then answers it from a table keyed by path. The handler and the test thread share the
 * stored requests and the table under one mutex, so answers can be added while the server runs.
 * The constructor returns once the server is running; the destructor stops it and joins the thread
 * before that shared state is destroyed.
 */
#include "e2e/harness_recorder.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace drova::e2e {

namespace {
// Dots become slashes from index 5 on, just past "/api/": "notify.channel.list" gives
// "/api/notify/channel/list", the form that req.path is compared with.
std::string pathOf(const std::string& action) {
  std::string p = "/api/" + action;
  for (size_t i = 5; i < p.size(); ++i) {
    if (p[i] == '.') p[i] = '/';
  }
  return p;
}
}  // namespace

struct Recorder::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::vector<Recorded> seen;
  std::map<std::string, std::function<Canned(const Recorded&)>> answers;
};

Recorder::Recorder() : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  im->server.set_tcp_nodelay(true);
  im->server.Post(R"(/api/.*)", [im](const httplib::Request& req, httplib::Response& res) {
    Recorded r{req.method, req.path, req.body, {}};
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[lower] = v;
    }
    // The function is copied under the lock but called after its release, so it may take its time
    // or call requests() on this recorder without a deadlock.
    std::function<Canned(const Recorded&)> fn;
    {
      std::lock_guard<std::mutex> lock(im->mu);
      im->seen.push_back(r);
      auto it = im->answers.find(req.path);
      if (it != im->answers.end()) fn = it->second;
    }
    Canned c = fn ? fn(r) : Canned{};
    if (c.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    res.status = c.status;
    res.set_content(c.body, c.contentType.c_str());
  });
  // Binding before the thread starts means the port is known by the time url() can be called.
  im->port = im->server.bind_to_any_port("127.0.0.1");
  im->thread = std::thread([im] { im->server.listen_after_bind(); });
  while (!im->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Recorder::~Recorder() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string Recorder::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Recorder::on(const std::string& action, Canned c) {
  on(action, [c](const Recorded&) { return c; });
}

void Recorder::on(const std::string& action, std::function<Canned(const Recorded&)> fn) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answers[pathOf(action)] = std::move(fn);
}

std::vector<Recorded> Recorder::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->seen;
}

std::vector<std::string> Recorder::bodies(const std::string& action) const {
  std::vector<std::string> out;
  std::string p = pathOf(action);
  // requests() hands back a copy, so this loop holds no lock.
  for (const auto& r : requests()) {
    if (r.path == p) out.push_back(r.body);
  }
  return out;
}

}  // namespace drova::e2e
