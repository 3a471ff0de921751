#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "transport/credential.h"
#include "transport/http_client.h"
#include "transport/invoker.h"
#include "util/duration.h"

namespace drova::transport {

// RESTOptions are the settings of the HTTP invoker.
struct RESTOptions {
  std::string BaseURL;          // scheme, host, optional port and path prefix; no trailing slash
  transport::Credential Credential;  // an empty token sends no credential header
  util::Duration Timeout{0};    // limit of one whole exchange; 0: none
  bool Insecure = false;        // skip TLS certificate verification
  std::string UserAgent;        // the User-Agent of invocations; empty: not set
  std::shared_ptr<transport::HTTPClient> HTTPClient;  // ready-made client; null: build one
};

// REST is the innermost Invoker: one JSON POST per action to BaseURL + ActionPath,
// its answer decoded into a Response or an Error whose kind fixes the exit code.
// Immutable after construction; safe to share between threads.
class REST final : public Invoker {
 public:
  explicit REST(RESTOptions opts);

  // Errors: "encode request", "build request", "request timed out after %s"
  // (Timeout kind), "cannot reach %s", "read response", and the decoded
  // failures of the server's answer (see decode.h).
  Result<Response> Invoke(const Context& ctx, std::string_view action,
                          const json::Object* params) override;

  // Fetch GETs BaseURL + path and gives the trimmed body, or an empty text when
  // the server does not publish the document (404, an HTML page, an error
  // envelope, any status of 400 or more). Errors: "build request",
  // "cannot reach %s" (timeouts included), "read response".
  Result<std::string> Fetch(const Context& ctx, std::string_view path);

  const RESTOptions& Options() const { return opts_; }

 private:
  void addCredential(HTTPRequest& req) const;

  RESTOptions opts_;
  std::shared_ptr<transport::HTTPClient> hc_;
};

// NewREST gives the HTTP invoker of `opts`. Without a ready-made HTTPClient it
// builds one on libcurl with the options' Timeout and Insecure; otherwise
// those two are only recorded.
std::shared_ptr<REST> NewREST(RESTOptions opts);

}  // namespace drova::transport
