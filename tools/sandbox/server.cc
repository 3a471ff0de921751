/*
 * Serves the sandbox's HTTP interface on the loopback address. A GET gets the prepared manifest
 * reply; a POST path is turned into an action name, checked for existence and credentials, then
 * answered by the action or by an injected failure. Handlers run on pool threads and share
 * sessions and flaky counters under one mutex and statistics under another. Requests end in a
 * common step that records them, apart from reads of the statistics. Bind must succeed before Run,
 * and Stop ends waits and open streams as well as the listener.
 */
#include "server.h"

#include <httplib.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "actions.h"
#include "dataset.h"
#include "jobs.h"
#include "sockets.h"

namespace drova::sandbox {

namespace {

// The connection a worker thread is serving: set by the task queue before it
// hands the accepted socket to the library, read by the handlers, which run on
// the same thread.
thread_local uint64_t t_connection = 0;

// CountingQueue numbers each accepted connection, then lets a thread pool
// serve it as the library would.
class CountingQueue : public httplib::TaskQueue {
 public:
  // The counter is held by reference and must outlive the queue.
  CountingQueue(size_t threads, std::atomic<uint64_t>& accepted)
      : pool_(threads), accepted_(accepted) {}
  void enqueue(std::function<void()> fn) override {
    // Taken when the connection is queued, so numbers follow the order of acceptance and start at
    // 1. The job carries its number and stores it only once it runs, because the thread-local
    // belongs to the worker and not to the thread that queues.
    uint64_t id = ++accepted_;
    pool_.enqueue([fn = std::move(fn), id] {
      t_connection = id;
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<uint64_t>& accepted_;
};

// The pseudo-action under which --fail reaches the manifest publication.
constexpr std::string_view kCapabilitiesKey = "@capabilities";
constexpr size_t kRecent = 100;
// A worker stays with its connection while that is kept alive or slowed down, so this is also how
// many connections can be served at once.
constexpr size_t kThreads = 32;

// An empty token means that no credential was given; the scheme is kept for the statistics and
// plays no part in the check.
struct Presented {
  std::string scheme = "none";
  std::string token;
};

// Strips blanks and tabs but not line breaks; text made only of blanks gives an empty string.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// presented reads the credential the way the platform accepts it: a bearer
// Authorization header, the session header, or the auth cookie.
Presented presented(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  // The prefix matches in any case, and at least one character must follow its seven, otherwise
  // the session header and then the cookie are tried.
  if (auth.size() > 7 && strncasecmp(auth.c_str(), "Bearer ", 7) == 0) {
    return {"bearer", trim(std::string_view(auth).substr(7))};
  }
  if (std::string s = trim(req.get_header_value("X-KWE-Session")); !s.empty()) {
    return {"session", s};
  }
  std::string cookie_header = req.get_header_value("Cookie");
  std::string_view cookies = cookie_header;
  while (!cookies.empty()) {
    size_t semi = cookies.find(';');
    // For the last cookie `semi` is npos, and substr then takes the rest of the header.
    std::string pair = trim(cookies.substr(0, semi));
    // The name with its equals sign is 17 characters long. A cookie with an empty value is passed
    // over and the scan goes on.
    if (pair.rfind("x-kwe-auth-token=", 0) == 0 && pair.size() > 17) {
      return {"cookie", pair.substr(17)};
    }
    cookies = semi == std::string_view::npos ? std::string_view() : cookies.substr(semi + 1);
  }
  return {};
}

// The usual status for an envelope code when the shape names none. Codes are compared
// case-sensitively, and an unlisted or empty one gives 500.
int envelopeStatus(std::string_view code) {
  if (code == "ERR_NO_TOKEN" || code == "UnAuthenticated" || code == "ERR_INVALID_TOKEN") return 401;
  if (code == "Forbidden" || code == "UnAuthorized" || code == "PERMISSION_NOT_FOUND") return 403;
  if (code == "RATE_LIMIT_EXCEEDED" || code == "ERR_RATE_LIMIT_EXCEEDED") return 429;
  if (code == "NOT_FOUND") return 404;
  return 500;
}

// Used only when the shape carries no message of its own.
std::string envelopeMessage(std::string_view code, std::string_view action) {
  if (code == "ERR_NO_TOKEN") return "no authentication token was presented";
  if (code == "UnAuthenticated") return "the session is not authenticated";
  if (code == "ERR_INVALID_TOKEN") return "the authentication token is invalid or has expired";
  if (code == "Forbidden") return "forbidden";
  if (code == "UnAuthorized") return "you are not allowed to call " + std::string(action);
  if (code == "PERMISSION_NOT_FOUND") return "no permission grants " + std::string(action);
  if (code == "RATE_LIMIT_EXCEEDED" || code == "ERR_RATE_LIMIT_EXCEEDED") {
    return "too many requests; slow down";
  }
  if (code.empty()) return "something went wrong";
  return "the action failed with " + std::string(code);
}

// Answer means the reply was filled and still has to be sent, Normal that the usual answer is due,
// and Handled that the response must not be written again.
enum class Outcome { Answer, Normal, Handled };

}  // namespace

// Members are constructed in the order declared, and the order matters: `data` reads the seed from
// `opts`, `jobs` takes `data`, and `actions` takes both. The initialisers read `opts` and not the
// parameter, which has been moved from by then.
struct Server::Impl {
  Options opts;
  // Held by reference, so the manifest must outlive the server.
  const manifest::Manifest& man;
  Reply publication;
  Dataset data;
  Jobs jobs;
  Actions actions;
  httplib::Server http;
  // Atomic because Stop sets it while workers poll it in pause and in the streaming shapes.
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> accepted{0};
  std::atomic<int> port{0};
  // Filled in the constructor and only read afterwards, which is why handlers use this map and
  // `missing` without a lock.
  std::map<std::string, Shape, std::less<>> fails;
  std::set<std::string, std::less<>> missing;

  std::mutex world_mu;  // sessions, actions, flaky counters
  // One session per token, created on the first call that reaches an action. Callers without a
  // token share the entry under the empty string.
  std::map<std::string, Session, std::less<>> sessions;
  std::map<std::string, int, std::less<>> flaky_used;

  // Guards the counters and the recent list. Where both are needed it is taken before `world_mu`,
  // so code holding `world_mu` must not wait for this one.
  std::mutex stats_mu;
  uint64_t requests = 0, fetches = 0;
  std::set<uint64_t> connections;
  std::map<std::string, uint64_t, std::less<>> by_action, by_status, by_scheme;
  std::deque<json::Value> recent;

  std::mutex log_mu;

  Impl(Options o, const manifest::Manifest& m, Reply pub)
      : opts(std::move(o)),
        man(m),
        publication(std::move(pub)),
        data(opts.seed),
        jobs(data, opts.jobSeconds),
        actions(m, data, jobs, workspaces(opts)) {
    // Names are resolved first, so an id and its action end up under one key, and the later shape
    // replaces the earlier.
    for (const auto& [name, shape] : opts.fails) fails[actionFor(name)] = shape;
    for (const std::string& name : opts.missing) missing.insert(actionFor(name));
    routes();
  }

  // Static because it runs in the initialiser list, before the object is complete.
  static std::vector<std::string> workspaces(const Options& o) {
    std::vector<std::string> ws = {"default", "acme", "globex", "initech"};
    ws.insert(ws.end(), o.workspaces.begin(), o.workspaces.end());
    return ws;
  }

  // actionFor lets flags name a capability by its id as well as by its action.
  std::string actionFor(const std::string& name) const {
    // Actions are compared before ids, so a name that is both stays an action. A name that is
    // neither passes through unchanged, which lets "*" and the manifest's pseudo-action work as
    // keys.
    for (const manifest::Capability& c : man.Capabilities) {
      if (c.Action == name) return name;
    }
    if (const manifest::Capability* c = man.Find(name)) return c->Action;
    return name;
  }

  void routes() {
    // The library takes ownership of the queue and deletes it.
    http.new_task_queue = [this] { return new CountingQueue(kThreads, accepted); };
    // The library's default lets a second server share the port (SO_REUSEPORT);
    // a sandbox must fail to start instead of splitting the traffic with an
    // older one.
    http.set_socket_options([](int sock) {
      // SO_REUSEADDR still lets a restarted sandbox take the port while old connections linger in
      // TIME_WAIT.
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Answers go out at once: with Nagle's algorithm a kept-alive client
    // waits out the peer's delayed acknowledgement on every call.
    http.set_tcp_nodelay(true);
    // One client keeps one connection for all its calls.
    http.set_keep_alive_max_count(100000);
    // An idle connection gives its worker back after five seconds.
    http.set_keep_alive_timeout(5);
    // The patterns match any path, so the handlers themselves decide what is a 404.
    http.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { onPost(req, res); });
    http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { onGet(req, res); });
  }

  static void send(const Reply& r, httplib::Response& res) {
    res.status = r.status;
    res.set_content(r.body, r.contentType.c_str());
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
  }

  void onGet(const httplib::Request& req, httplib::Response& res) {
    // Returns before finish, so reading the statistics does not change them. Without the option
    // the path gets the same 404 as any other unknown one.
    if (req.path == "/_sandbox/stats" && opts.stats) {
      send(JsonReply(statsDocument()), res);
      return;
    }
    auto start = std::chrono::steady_clock::now();
    Presented cred = presented(req);
    if (req.path != "/api/capabilities") {
      Reply r = BareStatus(404, false);
      send(r, res);
      finish(req, "", cred, r.status, "", start);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(stats_mu);
      // Counted before a failure is injected, so failed fetches are included.
      ++fetches;
    }
    std::string note;
    // Starts as a copy of the publication, so a Normal outcome from inject needs no further step.
    // The credential read above is recorded but not checked for the manifest.
    Reply r = publication;
    Outcome o = Outcome::Normal;
    if (auto it = fails.find(kCapabilitiesKey); it != fails.end()) {
      o = inject(it->first, it->second, req, res, r, note, [this] { return publication; });
    }
    if (o != Outcome::Handled) send(r, res);
    finish(req, "", cred, note == "reset" ? 0 : res.status, note, start);
  }

  void onPost(const httplib::Request& req, httplib::Response& res) {
    auto start = std::chrono::steady_clock::now();
    Presented cred = presented(req);
    if (req.path.rfind("/api/", 0) != 0) {
      send(BareStatus(404, false), res);
      finish(req, "", cred, 404, "", start);
      return;
    }
    // Drops the five characters of "/api/" and turns slashes into dots: /api/discovery/flow/list
    // becomes discovery.flow.list.
    std::string action = req.path.substr(5);
    std::replace(action.begin(), action.end(), '/', '.');
    std::string note;
    Reply r;
    Outcome o = Outcome::Answer;
    // The gateway routes first (an unknown action is a missing service whoever
    // asks), then checks the credential, then the action runs.
    if (!actions.Knows(action) || missing.count(action)) {
      r = MissingServicePage(action);
    } else if (std::optional<Reply> denied = authenticate(cred)) {
      r = *denied;
    } else {
      auto normal = [&] { return answer(action, req.body, cred); };
      auto it = fails.find(action);
      // A shape for the exact action wins over the wildcard. inject is still given the action's
      // own name, so under "*" each action has its own flaky count.
      if (it == fails.end()) it = fails.find("*");
      o = it == fails.end() ? Outcome::Normal : inject(action, it->second, req, res, r, note, normal);
      // The action runs here only if no shape took its place, so a plain injected failure leaves
      // sessions and data untouched.
      if (o == Outcome::Normal) r = normal();
    }
    if (o != Outcome::Handled) send(r, res);
    // A reset connection answered nothing at all.
    finish(req, action, cred, note == "reset" ? 0 : res.status, note, start);
  }

  // Without a token the call passes unless authentication is required. A token that is presented
  // is checked against the list even when it is not required; with an empty list any token passes.
  std::optional<Reply> authenticate(const Presented& cred) const {
    if (cred.token.empty()) {
      if (!opts.requireAuth) return std::nullopt;
      return EnvelopeReply(401, "ERR_NO_TOKEN", "no authentication token was presented");
    }
    if (!opts.tokens.empty() &&
        std::find(opts.tokens.begin(), opts.tokens.end(), cred.token) == opts.tokens.end()) {
      return EnvelopeReply(401, "ERR_INVALID_TOKEN",
                           "the authentication token is invalid or has expired");
    }
    return std::nullopt;
  }

  Reply answer(const std::string& action, const std::string& body, const Presented& cred) {
    Row params;
    // An empty body counts as no parameters. Text that does not parse gives a 400 page, and valid
    // JSON that is not an object, such as [1], gives the validation page.
    if (!trim(body).empty()) {
      Result<json::Value> v = json::Parse(body);
      if (!v) {
        return ErrorPage(400, "SyntaxError: " + v.error().text() + " in the request body");
      }
      if (!v->isObject()) return ValidationPage("The request body must be a JSON object.");
      params = std::move(v->asObject());
    }
    // Held until the action has answered, so actions run one at a time over the shared sessions
    // and data.
    std::lock_guard<std::mutex> lock(world_mu);
    // Only a token's first call creates a session and puts it in the home workspace; later calls
    // find the workspace as earlier ones left it.
    auto [it, fresh] = sessions.try_emplace(cred.token);
    if (fresh) it->second.workspace = actions.HomeWorkspace();
    return actions.Answer(Call{action, params, it->second, cred.token});
  }

  // inject applies a failure shape. It gives Answer with `out` filled, Normal
  // when the request should be answered as usual (after a delay, or once a
  // flaky action has failed enough), or Handled when the connection was
  // already dealt with.
  template <class NormalFn>
  Outcome inject(const std::string& key, const Shape& s, const httplib::Request& req,
                 httplib::Response& res, Reply& out, std::string& note, NormalFn normal) {
    // A status of 0 in the shape means the usual one for its kind.
    auto status = [&](int usual) { return s.status ? s.status : usual; };
    switch (s.kind) {
      case ShapeKind::Envelope: {
        std::string msg = s.message.empty() ? envelopeMessage(s.code, key) : s.message;
        out = EnvelopeReply(status(envelopeStatus(s.code)), s.code, msg);
        break;
      }
      case ShapeKind::EnvelopeNull:
        out = JsonReply(Row{{"error", nullptr}}, status(500));
        break;
      case ShapeKind::HtmlMissing:
        out = MissingServicePage(key);
        // The page builder sets its own status, so one chosen by the shape has to be put in
        // afterwards.
        out.status = status(404);
        break;
      case ShapeKind::HtmlValidation:
        out = ValidationPage("The parameters do not match the action's schema.");
        out.status = status(422);
        break;
      case ShapeKind::HtmlOther:
        out = ErrorPage(status(500), "TypeError: Cannot read properties of undefined (reading 'rows')");
        break;
      case ShapeKind::HtmlNoPre: out = PageWithoutPre(status(502)); break;
      case ShapeKind::Status: out = BareStatus(s.status, s.emptyBody); break;
      case ShapeKind::NotJson:
        out = Reply{200, "accepted for processing\n", "text/plain; charset=utf-8"};
        break;
      case ShapeKind::Empty: out = Reply{200, "", "application/json"}; break;
      case ShapeKind::Size:
        // The two quotes count towards the size: 10 bytes are eight x's and the quotes. `bytes`
        // must be at least 2, or the unsigned subtraction wraps around.
        out = Reply{200, "\"" + std::string(static_cast<size_t>(s.bytes) - 2, 'x') + "\"",
                    "application/json"};
        break;
      case ShapeKind::Slow:
        note = "slow";
        // Waits without holding a lock, so other calls go on; the action itself runs after the
        // delay.
        pause(s.ms);
        return Outcome::Normal;
      case ShapeKind::Cut: {
        // Promise the whole answer, send half of it, then drop the connection.
        note = "cut";
        // Shared ownership, because the library calls the provider after this function has
        // returned. The action really runs, but only its body is kept.
        auto body = std::make_shared<std::string>(normal().body);
        // Half of a body shorter than two bytes would be nothing, so a stand-by text is used
        // instead.
        if (body->size() < 2) *body = R"({"truncated":"by the sandbox"})";
        res.status = 200;
        res.set_content_provider(body->size(), "application/json",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // The full length was announced, so for a 200-byte body the
                                   // client gets 100 bytes and then a closed connection. Returning
                                   // false tells the library to give up on the response.
                                   if (offset == 0) sink.write(body->data(), body->size() / 2);
                                   return false;
                                 });
        return Outcome::Handled;
      }
      case ShapeKind::Endless:
        note = "endless";
        res.status = 200;
        // Each chunk opens another array and none is closed, so the text never becomes complete
        // JSON. A failed write or a stop request ends the stream.
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
          // One chunk a tenth of a second, until the client goes away.
          pause(100);
          return sink.write("[1,", 3) && !stopping;
        });
        return Outcome::Handled;
      case ShapeKind::Trickle: {
        note = "trickle";
        auto body = std::make_shared<std::string>(normal().body);
        const int ms = s.ms;
        res.status = 200;
        // The library calls the provider again with a higher offset until the announced length is
        // reached. One byte goes out per call, so 200 bytes at 50 ms take about ten seconds.
        res.set_content_provider(body->size(), "application/json",
                                 [this, body, ms](size_t offset, size_t, httplib::DataSink& sink) {
                                   pause(ms);
                                   return !stopping && sink.write(body->data() + offset, 1);
                                 });
        return Outcome::Handled;
      }
      case ShapeKind::DeepJson: {
        std::string body;
        // Brackets and objects alternate: a depth of 3 gives [{"a":[ and then the broken-off
        // literal, with no level closed.
        for (int i = 0; i < s.bytes; ++i) body += i % 2 == 0 ? "[" : "{\"a\":";
        body += "tru";
        out = Reply{200, std::move(body), "application/json"};
        break;
      }
      case ShapeKind::Redirect:
        // The status is used as the shape gives it, with no usual value to fall back on.
        out = Reply{s.status, "<html><body>Moved</body></html>", "text/html"};
        out.headers.push_back({"Location", "http://elsewhere.invalid/login?token=from-the-sandbox"});
        break;
      case ShapeKind::Reset:
        note = "reset";
        // The client's address and both ports pick out the connection to reset. If that fails, the
        // caller gets an ordinary 500 page instead of silence.
        if (!ResetConnection(req.remote_addr, req.remote_port, req.local_port)) {
          out = ErrorPage(500, "Error: the sandbox could not reset this connection");
          break;
        }
        res.status = 500;
        return Outcome::Handled;
      case ShapeKind::Flaky: {
        bool fail;
        {
          std::lock_guard<std::mutex> lock(world_mu);
          // The test and the increment share one lock, so parallel calls cannot both use up the
          // last failure. With `times` 2 the first two calls fail and the third is answered
          // normally.
          fail = flaky_used[key] < s.times;
          if (fail) ++flaky_used[key];
        }
        if (!fail) return Outcome::Normal;
        // Called after the lock is released: the inner shape may run the action, which takes the
        // same non-recursive mutex.
        return inject(key, *s.then, req, res, out, note, normal);
      }
    }
    return Outcome::Answer;
  }

  // pause sleeps in short steps so that a stop request is not held up.
  void pause(int ms) {
    // The steady clock keeps the wait right when the system time is changed. Steps are 10 ms, so
    // shorter waits are rounded up to about that.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void finish(const httplib::Request& req, const std::string& action, const Presented& cred,
              int status, const std::string& note, std::chrono::steady_clock::time_point start) {
    // Measured before waiting for the lock. For streamed shapes it leaves out the sending, which
    // starts after the handler returns.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    {
      std::lock_guard<std::mutex> lock(stats_mu);
      ++requests;
      // A set, so a kept-alive connection counts once however many requests it carries.
      connections.insert(t_connection);
      if (!action.empty()) ++by_action[action];
      ++by_status[std::to_string(status)];
      ++by_scheme[cred.scheme];
      Row entry{{"method", req.method},
                {"path", req.path},
                {"status", status},
                {"connection", static_cast<double>(t_connection)},
                {"scheme", cred.scheme},
                {"token", cred.token},
                {"userAgent", req.get_header_value("User-Agent")},
                {"contentType", req.get_header_value("Content-Type")},
                {"accept", req.get_header_value("Accept")},
                {"body", req.body}};
      if (!action.empty()) entry["action"] = action;
      if (!note.empty()) entry["note"] = note;
      recent.emplace_back(std::move(entry));
      // Drops the oldest entry, so the list keeps at most the last 100 requests, bodies included.
      if (recent.size() > kRecent) recent.pop_front();
    }
    if (opts.verbose) {
      // A lock of its own, so writing to stderr does not hold up the statistics.
      std::lock_guard<std::mutex> lock(log_mu);
      std::fprintf(stderr, "%s %s %d%s%s %.1fms\n", req.method.c_str(), req.path.c_str(), status,
                   note.empty() ? "" : " ", note.c_str(), ms);
      std::fflush(stderr);
    }
  }

  json::Value statsDocument() {
    Row by_action_doc, by_status_doc, by_scheme_doc, sessions_doc;
    std::lock_guard<std::mutex> lock(stats_mu);
    for (const auto& [k, v] : by_action) by_action_doc[k] = static_cast<double>(v);
    for (const auto& [k, v] : by_status) by_status_doc[k] = static_cast<double>(v);
    for (const auto& [k, v] : by_scheme) by_scheme_doc[k] = static_cast<double>(v);
    {
      // Taken while `stats_mu` is held; this is the only place that holds both.
      std::lock_guard<std::mutex> world(world_mu);
      for (const auto& [token, s] : sessions) sessions_doc[token] = s.workspace;
    }
    // "accepted" counts connections as they are queued and "connections" only those with a
    // recorded request, so the first can be larger.
    return Row{{"accepted", static_cast<double>(accepted.load())},
               {"connections", static_cast<double>(connections.size())},
               {"requests", static_cast<double>(requests)},
               {"manifestFetches", static_cast<double>(fetches)},
               {"byAction", by_action_doc},
               {"byStatus", by_status_doc},
               {"schemes", by_scheme_doc},
               {"sessions", sessions_doc},
               {"recent", json::Array(recent.begin(), recent.end())}};
  }
};

Server::Server(Options opts, const manifest::Manifest& man, Reply publication)
    : impl_(std::make_unique<Impl>(std::move(opts), man, std::move(publication))) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
Server::~Server() = default;

Result<int> Server::Bind() {
  const char* host = "127.0.0.1";
  int port = impl_->opts.port;
  // Cleared so that an old error is not reported as the reason if binding fails without setting
  // one.
  errno = 0;
  // Port 0 lets the system choose a free port. The actual one is stored for Stop and returned,
  // while the error text names the port that was asked for.
  if (port == 0) {
    port = impl_->http.bind_to_any_port(host);
    if (port > 0) return impl_->port = port;
  } else if (impl_->http.bind_to_port(host, port)) {
    return impl_->port = port;
  }
  std::string why = errno ? std::strerror(errno) : "bind failed";
  return errs::Plain("cannot listen on 127.0.0.1:" + std::to_string(impl_->opts.port) + ": " + why);
}

void Server::Run() {
  // Blocks until the server is stopped, and returns at once if Stop came first.
  if (!impl_->stopping) impl_->http.listen_after_bind();
}

void Server::Stop() {
  // Set before the listener is stopped, so sleeping and streaming workers begin to finish. The
  // remaining client connections are shut down last, and only if Bind had stored a port.
  impl_->stopping = true;
  impl_->http.stop();
  if (impl_->port > 0) ShutdownClients(impl_->port);
}

}  // namespace drova::sandbox
