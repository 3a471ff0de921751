// The one adapter between the transport and libcurl. libcurl is not linked into
// the program: it is loaded with dlopen the first time a client is built, so
// the commands that never talk to a server do not pay for loading it (and the
// TLS libraries behind it) at start.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "transport/http_client.h"
#include "transport/url.h"
#include "util/format.h"

namespace drova::transport {
namespace {

// The entry points used, typed from the prototypes of <curl/curl.h>.
struct CurlAPI {
  // These pointers are null until load binds them. A table with a gap comes with a non-empty
  // Library::error, and no client uses it then.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
};

struct Library {
  CurlAPI api;
  std::string error;  // empty when loaded
};

// Looks up one symbol and stores it in fn; false stops the && chain in load. The type comes from
// the field alone, so field and name must belong together: nothing checks the pair.
template <class Fn>
bool bind(void* lib, Fn& fn, const char* name, std::string& error) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    if (error.empty()) error = fmt::format("libcurl.so.4 lacks {}", name);
    return false;
  }
  fn = reinterpret_cast<Fn>(sym);
  return true;
}

Library load() {
  Library l;
  // RTLD_LOCAL keeps libcurl's symbols out of the lookup of other libraries; they are reached only
  // through the pointers that bind fills.
  void* lib = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    l.error = why != nullptr ? why : "libcurl.so.4 not found";
    return l;
  }
  CurlAPI& a = l.api;
  std::string& e = l.error;
  // The first symbol missing names the fault; the rest need not be looked up.
  bool ok = bind(lib, a.global_init, "curl_global_init", e) &&
            bind(lib, a.easy_init, "curl_easy_init", e) &&
            bind(lib, a.easy_setopt, "curl_easy_setopt", e) &&
            bind(lib, a.easy_getinfo, "curl_easy_getinfo", e) &&
            bind(lib, a.easy_cleanup, "curl_easy_cleanup", e) &&
            bind(lib, a.easy_strerror, "curl_easy_strerror", e) &&
            bind(lib, a.slist_append, "curl_slist_append", e) &&
            bind(lib, a.slist_free_all, "curl_slist_free_all", e) &&
            bind(lib, a.multi_init, "curl_multi_init", e) &&
            bind(lib, a.multi_add_handle, "curl_multi_add_handle", e) &&
            bind(lib, a.multi_remove_handle, "curl_multi_remove_handle", e) &&
            bind(lib, a.multi_perform, "curl_multi_perform", e) &&
            bind(lib, a.multi_poll, "curl_multi_poll", e) &&
            bind(lib, a.multi_info_read, "curl_multi_info_read", e) &&
            bind(lib, a.multi_cleanup, "curl_multi_cleanup", e) &&
            bind(lib, a.url, "curl_url", e) &&
            bind(lib, a.url_set, "curl_url_set", e) &&
            bind(lib, a.url_cleanup, "curl_url_cleanup", e) &&
            bind(lib, a.url_strerror, "curl_url_strerror", e);
  if (!ok) return l;
  // The library stays loaded for the life of the process.
  if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) l.error = "curl_global_init failed";
  return l;
}

// Loaded once per process, on first use, from any thread.
const Library& library() {
  static const Library lib = load();
  return lib;
}

// How long a transfer may go without libcurl running its progress callback,
// which is where a cancelled context aborts it.
constexpr int kPollMillis = 25;

// One exchange's view of the callbacks.
struct Transfer {
  const Context* ctx = nullptr;
  std::string body;
  long status = 0;
  bool headers_done = false;  // the header block of a final (non-1xx) response ended
};

// libcurl may deliver the body in several pieces, so they are appended. A return value other than
// size * n would make it fail the transfer with a write error.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

// Called once per header line. "HTTP/1.1 200 OK" sets status to 200, and the blank line ending the
// block then sets headers_done. After "HTTP/1.1 100 Continue" the blank line changes nothing, as
// 100 is below 200, and the next status line starts again. Do uses headers_done to tell an answer
// that broke off from no answer at all.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    t->status = 0;
    t->headers_done = false;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        t->status = t->status * 10 + (line[i] - '0');
      }
    }
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->headers_done = true;
  }
  return size * n;
}

// Returning non-zero aborts the transfer in flight.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// One easy handle and the multi handle that drives it. The multi handle holds
// the connection cache, so the connection stays open between exchanges.
struct Conn {
  const CurlAPI* api = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // libcurl keeps the address of this buffer, so a Conn stays in one place on the heap and is
  // handed around by unique_ptr.
  char errbuf[CURL_ERROR_SIZE] = {};

  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  explicit Conn(const CurlAPI* a) : api(a), easy(a->easy_init()), multi(a->multi_init()) {}
  ~Conn() {
    if (multi != nullptr) api->multi_cleanup(multi);
    if (easy != nullptr) api->easy_cleanup(easy);
  }
};

// Rounds up and gives at least 1, because libcurl reads 0 as no limit: 1.2ms becomes 2, and a
// deadline already 5ms past becomes 1 instead of an unlimited transfer.
long ceilMillis(std::chrono::nanoseconds d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms < 1 ? 1 : static_cast<long>(ms);
}

std::string goMethod(const std::string& method) { return method == "GET" ? "Get" : "Post"; }

class CurlClient final : public HTTPClient {
 public:
  CurlClient(util::Duration timeout, bool insecure) : timeout_(timeout), insecure_(insecure) {
    // If the library did not load, api_ stays null and construction still succeeds; each Do then
    // reports the load error.
    const Library& lib = library();
    if (lib.error.empty()) api_ = &lib.api;
  }
  ~CurlClient() override = default;

  HTTPExchange Do(const Context& ctx, const HTTPRequest& req) override;

 private:
  std::unique_ptr<Conn> acquire();
  void release(std::unique_ptr<Conn> c);
  long limitMillis(const Context& ctx) const;
  HTTPExchange failure(HTTPExchange::Outcome outcome, const HTTPRequest& req, std::string_view why) const;

  util::Duration timeout_;
  bool insecure_;
  const CurlAPI* api_ = nullptr;
  std::mutex mu_;
  // Conns not in use, guarded by mu_. One taken out belongs to a single Do until release, so no
  // two threads drive the same handles.
  std::vector<std::unique_ptr<Conn>> idle_;
};

// Reuses an idle Conn or builds one with the options that stay fixed for its whole life; Do sets
// those that vary by request. Returns null when libcurl gives no handle.
std::unique_ptr<Conn> CurlClient::acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  // Built outside the lock, so that other threads can go on taking and returning Conns.
  auto c = std::make_unique<Conn>(api_);
  if (c->easy == nullptr || c->multi == nullptr) return nullptr;
  const CurlAPI& a = *api_;
  a.easy_setopt(c->easy, CURLOPT_ERRORBUFFER, c->errbuf);
  a.easy_setopt(c->easy, CURLOPT_WRITEFUNCTION, &onBody);
  a.easy_setopt(c->easy, CURLOPT_HEADERFUNCTION, &onHeader);
  a.easy_setopt(c->easy, CURLOPT_NOPROGRESS, 0L);
  a.easy_setopt(c->easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  // A redirect could carry the credential header to another origin: none is followed.
  a.easy_setopt(c->easy, CURLOPT_FOLLOWLOCATION, 0L);
  a.easy_setopt(c->easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (insecure_) {
    a.easy_setopt(c->easy, CURLOPT_SSL_VERIFYPEER, 0L);
    a.easy_setopt(c->easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // Proxy settings are left alone: libcurl reads http_proxy, https_proxy,
  // all_proxy and no_proxy from the environment by itself.
  return c;
}

void CurlClient::release(std::unique_ptr<Conn> c) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(c));
}

// The whole exchange must end by the request limit and by the context's
// deadline, whichever comes first; 0 means no limit.
long CurlClient::limitMillis(const Context& ctx) const {
  long limit = timeout_.count() > 0 ? ceilMillis(timeout_) : 0;
  if (auto dl = ctx.Deadline()) {
    // With a 5s timeout and 1200ms left until the deadline the limit is 1200; without a timeout
    // the deadline alone decides.
    long left = ceilMillis(*dl - Context::Clock::now());
    if (limit == 0 || left < limit) limit = left;
  }
  return limit;
}

HTTPExchange CurlClient::failure(HTTPExchange::Outcome outcome, const HTTPRequest& req,
                                 std::string_view why) const {
  HTTPExchange ex;
  ex.outcome = outcome;
  ex.err = errs::Plain(fmt::format("{} {}: {}", goMethod(req.method), util::Quote(ShownURL(req.url)), why));
  return ex;
}

HTTPExchange CurlClient::Do(const Context& ctx, const HTTPRequest& req) {
  if (api_ == nullptr) {
    HTTPExchange ex;
    ex.outcome = HTTPExchange::Outcome::Unavailable;
    ex.err = Error{Kind::Runtime, "cannot load libcurl: " + library().error};
    return ex;
  }
  const CurlAPI& a = *api_;
  {
    CURLU* u = a.url();
    // Parsed only to find a bad URL before a Conn is taken. With flags 0 a missing scheme is an
    // error, so "host/path" ends as BadRequest.
    CURLUcode uc = a.url_set(u, CURLUPART_URL, req.url.c_str(), 0);
    a.url_cleanup(u);
    if (uc != CURLUE_OK) return failure(HTTPExchange::Outcome::BadRequest, req, a.url_strerror(uc));
  }
  if (ctx.Done()) {
    HTTPExchange ex = failure(HTTPExchange::Outcome::NoResponse, req,
                              ctx.Err() == Context::Reason::DeadlineExceeded ? "context deadline exceeded"
                                                                              : "context canceled");
    ex.timeout = ctx.Err() == Context::Reason::DeadlineExceeded;
    return ex;
  }
  std::unique_ptr<Conn> conn = acquire();
  if (conn == nullptr) {
    HTTPExchange ex;
    ex.outcome = HTTPExchange::Outcome::Unavailable;
    ex.err = Error{Kind::Runtime, "cannot load libcurl: no handle"};
    return ex;
  }

  // libcurl holds the address of this local through the callback options, so the handle must be
  // off the multi handle before Do returns.
  Transfer t;
  t.ctx = &ctx;
  curl_slist* headers = nullptr;
  // slist_append copies the text, so the temporary string may go.
  for (const auto& h : req.headers) headers = a.slist_append(headers, (h.name + ": " + h.value).c_str());
  // libcurl would add "Expect: 100-continue" to larger bodies; only the listed headers go out.
  headers = a.slist_append(headers, "Expect:");

  CURL* e = conn->easy;
  // A reused Conn may still hold the text of an earlier failure.
  conn->errbuf[0] = '\0';
  a.easy_setopt(e, CURLOPT_URL, req.url.c_str());
  if (req.method == "POST") {
    a.easy_setopt(e, CURLOPT_POST, 1L);
    // The explicit size lets the body contain zero bytes. libcurl keeps only the pointer, so
    // req.body must stay unchanged until the transfer ends.
    a.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    a.easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  } else {
    // Also puts a reused handle back to GET after a POST.
    a.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  a.easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  a.easy_setopt(e, CURLOPT_WRITEDATA, &t);
  a.easy_setopt(e, CURLOPT_HEADERDATA, &t);
  a.easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  a.easy_setopt(e, CURLOPT_TIMEOUT_MS, limitMillis(ctx));

  CURLcode result = CURLE_OK;
  bool aborted = false;
  a.multi_add_handle(conn->multi, e);
  // Each round moves the transfer on, then waits at most kPollMillis for socket activity, so a
  // cancelled context is noticed soon. Completion is checked before ctx.Done(), so a transfer that
  // has just finished keeps its result even if the context ends at that moment.
  for (;;) {
    int running = 0;
    if (a.multi_perform(conn->multi, &running) != CURLM_OK) {
      // There is no transfer result in this case; a code other than CURLE_OK leads to the failure
      // path below.
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* m = a.multi_info_read(conn->multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) result = m->data.result;
      }
      break;
    }
    if (ctx.Done()) {
      aborted = true;
      break;
    }
    a.multi_poll(conn->multi, nullptr, 0, kPollMillis, nullptr);
  }
  // Stops the transfer if it is still running. Only then can the header list be freed: libcurl
  // does not copy it, and an idle handle must not keep pointers to the list or to the request
  // body.
  a.multi_remove_handle(conn->multi, e);
  a.easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  a.easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  a.slist_free_all(headers);
  // Read before release, since another thread may then take the Conn and start a new transfer. The
  // redirect URL and the error text live in the handle and its buffer, so they are copied into
  // strings.
  long status = 0, connects = 0, sent = 0;
  a.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  a.easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  a.easy_getinfo(e, CURLINFO_REQUEST_SIZE, &sent);
  std::string location;
  if (status >= 300 && status < 400) {
    char* where = nullptr;
    if (a.easy_getinfo(e, CURLINFO_REDIRECT_URL, &where) == CURLE_OK && where != nullptr) location = where;
  }
  std::string why = conn->errbuf[0] != '\0' ? std::string(conn->errbuf) : std::string();
  release(std::move(conn));

  // A complete response is returned without an error whatever its status: a 401 or 500 goes back
  // in status, a redirect target in location.
  if (result == CURLE_OK && !aborted) {
    HTTPExchange ex;
    ex.status = static_cast<int>(status);
    ex.connects = static_cast<int>(connects);
    ex.body = std::move(t.body);
    ex.location = std::move(location);
    return ex;
  }
  bool deadline = ctx.Err() == Context::Reason::DeadlineExceeded;
  if (aborted || result == CURLE_ABORTED_BY_CALLBACK) {
    why = deadline ? "context deadline exceeded" : "context canceled";
  } else if (why.empty()) {
    why = a.easy_strerror(result);
  }
  if (result == CURLE_URL_MALFORMAT) return failure(HTTPExchange::Outcome::BadRequest, req, why);
  // Once a full header block has arrived the server has answered, so a broken body is ReadFailed
  // and the timeout and unsent fields are left alone.
  if (t.headers_done) return failure(HTTPExchange::Outcome::ReadFailed, req, why);
  HTTPExchange ex = failure(HTTPExchange::Outcome::NoResponse, req, why);
  // Covers both ways a time limit ends the exchange: libcurl's own timer, and an abort after the
  // context's deadline passed. A plain cancel is not a timeout.
  ex.timeout = result == CURLE_OPERATION_TIMEDOUT || (deadline && (aborted || result == CURLE_ABORTED_BY_CALLBACK));
  // With no request bytes sent, WithRetry may repeat even an action that changes data.
  ex.unsent = sent == 0;
  return ex;
}

}  // namespace

// The result is never null, even when libcurl cannot be loaded.
std::shared_ptr<HTTPClient> NewCurlClient(util::Duration timeout, bool insecure) {
  return std::make_shared<CurlClient>(timeout, insecure);
}

}  // namespace drova::transport
