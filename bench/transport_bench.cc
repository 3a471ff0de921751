// Per-call cost of a capability call against a running drova-sandbox: the
// whole road (client validation, the invoker chain, REST over the run-time
// loaded libcurl, decoding) beside REST alone and a bare keep-alive libcurl
// loop on the same action. bench/transport/run starts the sandbox, runs this
// and adds 200 `curl` invocations for comparison.
//
//   DROVA_BENCH_SERVER      base URL of the server (default http://127.0.0.1:4400)
//   DROVA_BENCH_CAPABILITY  capability id to call (default monitor.assets.list)
#include <benchmark/benchmark.h>

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/client.h"
#include "manifest/manifest.h"
#include "transport/chain.h"
#include "transport/decode.h"
#include "transport/rest.h"
#include "util/logger.h"

namespace {

using namespace drova;
using namespace std::chrono_literals;

constexpr int kCalls = 200;

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string server() { return env("DROVA_BENCH_SERVER", "http://127.0.0.1:4400"); }

const manifest::Capability* capability() {
  const auto& man = manifest::Embedded();
  if (!man.ok()) return nullptr;
  return man.value().Find(env("DROVA_BENCH_CAPABILITY", "monitor.assets.list"));
}

// Counts the connections the transport opens, so reuse shows in the output.
class CountingClient final : public transport::HTTPClient {
 public:
  explicit CountingClient(std::shared_ptr<transport::HTTPClient> next) : next_(std::move(next)) {}
  transport::HTTPExchange Do(const Context& ctx, const transport::HTTPRequest& req) override {
    transport::HTTPExchange ex = next_->Do(ctx, req);
    connects += ex.connects;
    return ex;
  }
  int connects = 0;

 private:
  std::shared_ptr<transport::HTTPClient> next_;
};

// What one invocation builds: REST, the chain in the runtime's order (no
// workspace, the audit logger at its non-verbose threshold, 3 attempts), the client.
void BM_ClientCall(benchmark::State& state) {
  const manifest::Capability* cap = capability();
  if (cap == nullptr) {
    state.SkipWithError("capability not in the embedded manifest");
    return;
  }
  auto counting = std::make_shared<CountingClient>(transport::NewCurlClient(30s, false));
  transport::RESTOptions o;
  o.BaseURL = server();
  o.Timeout = 30s;
  o.UserAgent = "drova/bench";
  o.HTTPClient = counting;
  auto logger = std::make_shared<util::Logger>(stderr, util::Level::Warn);
  auto chain = transport::Chain(transport::NewREST(o),
                                {transport::WithWorkspace("", false, nullptr), transport::WithAudit(logger),
                                 transport::WithRetry(3, 250ms)});
  auto cli = client::New(chain, manifest::Embedded().value());
  auto ctx = Context::Background();
  json::Object params;
  for (auto _ : state) {
    Result<transport::Response> r = cli->Call(*ctx, params, *cap);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["connections"] = counting->connects;
}
BENCHMARK(BM_ClientCall)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

void BM_RESTInvoke(benchmark::State& state) {
  const manifest::Capability* cap = capability();
  if (cap == nullptr) {
    state.SkipWithError("capability not in the embedded manifest");
    return;
  }
  transport::RESTOptions o;
  o.BaseURL = server();
  o.Timeout = 30s;
  auto rest = transport::NewREST(o);
  auto ctx = Context::Background();
  for (auto _ : state) {
    Result<transport::Response> r = rest->Invoke(*ctx, cap->Action, nullptr);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RESTInvoke)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

// Decoding alone: the answer's body turned into the JSON document, no network.
void BM_DecodeOnly(benchmark::State& state) {
  const manifest::Capability* cap = capability();
  if (cap == nullptr) {
    state.SkipWithError("capability not in the embedded manifest");
    return;
  }
  transport::RESTOptions o;
  o.BaseURL = server();
  Result<transport::Response> once = transport::NewREST(o)->Invoke(*Context::Background(), cap->Action, nullptr);
  if (!once.ok()) {
    state.SkipWithError(once.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    Result<transport::Response> r = transport::decode(cap->Action, 200, once->Raw);
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(once->Raw.size());
}
BENCHMARK(BM_DecodeOnly)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

size_t keepBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The floor: one easy handle, the same POST, nothing decoded.
void BM_BareLibcurlKeepAlive(benchmark::State& state) {
  const manifest::Capability* cap = capability();
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (cap == nullptr || lib == nullptr) {
    state.SkipWithError("no capability or no libcurl");
    return;
  }
  auto easy_init = reinterpret_cast<decltype(&curl_easy_init)>(dlsym(lib, "curl_easy_init"));
  auto setopt = reinterpret_cast<decltype(&curl_easy_setopt)>(dlsym(lib, "curl_easy_setopt"));
  auto perform = reinterpret_cast<decltype(&curl_easy_perform)>(dlsym(lib, "curl_easy_perform"));
  auto cleanup = reinterpret_cast<decltype(&curl_easy_cleanup)>(dlsym(lib, "curl_easy_cleanup"));
  auto append = reinterpret_cast<decltype(&curl_slist_append)>(dlsym(lib, "curl_slist_append"));
  auto free_all = reinterpret_cast<decltype(&curl_slist_free_all)>(dlsym(lib, "curl_slist_free_all"));
  CURL* h = easy_init();
  std::string url = server() + transport::ActionPath(cap->Action);
  curl_slist* headers = append(nullptr, "Content-Type: application/json");
  headers = append(headers, "Accept: application/json");
  std::string body;
  setopt(h, CURLOPT_URL, url.c_str());
  setopt(h, CURLOPT_POSTFIELDS, "{}");
  setopt(h, CURLOPT_HTTPHEADER, headers);
  setopt(h, CURLOPT_WRITEFUNCTION, &keepBody);
  setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (perform(h) != CURLE_OK) {
      state.SkipWithError("curl_easy_perform failed");
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  cleanup(h);
  free_all(headers);
}
BENCHMARK(BM_BareLibcurlKeepAlive)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
