#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/credential.h"
#include "errs/error.h"
#include "util/context.h"
#include "util/duration.h"

namespace drova::transport {

// HTTPRequest is one request as the transport builds it.
struct HTTPRequest {
  std::string method;  // "POST" or "GET"
  std::string url;
  std::vector<HTTPHeader> headers;  // sent exactly as given, in order
  std::string body;                        // sent with POST only
};

// HTTPExchange is what became of one request.
struct HTTPExchange {
  enum class Outcome {
    Reply,        // a response arrived and its body was read whole
    Unavailable,  // the client cannot work at all (err says why; returned as it is)
    BadRequest,   // the request could not be built (a malformed URL)
    NoResponse,   // no response arrived: refused, unresolved, TLS, timed out, aborted
    ReadFailed,   // the response began but its body could not be read whole
  };
  Outcome outcome = Outcome::Reply;
  int status = 0;
  std::string body;
  // For a 3xx answer: where the server redirects to, resolved against the
  // request's URL; empty when it names no place. Redirects are never followed.
  std::string location;
  // For NoResponse: the failure reports itself as a timeout (the overall
  // request limit ran out, or the context's deadline passed).
  bool timeout = false;
  // No byte of the request was sent (the connection could not be made).
  bool unsent = false;
  errs::Error err;  // the failure, for every outcome but Reply
  int connects = 0;  // new connections the exchange opened (0 when one was reused)
};

// HTTPClient sends requests. Implementations keep connections open between
// requests, bind each exchange to `ctx` (its end aborts the exchange in flight)
// and may be used from several threads.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual HTTPExchange Do(const Context& ctx, const HTTPRequest& req) = 0;
};

// NewCurlClient gives a client on libcurl, loaded into the process the first
// time this is called. `timeout` limits each whole exchange (0: no limit);
// `insecure` skips TLS certificate verification. Proxies come from the standard
// environment variables. Redirects are never followed, so the credential
// header goes to the configured server only. When libcurl cannot be loaded the
// client answers every request with Outcome::Unavailable and the error
// "cannot load libcurl: ...".
std::shared_ptr<HTTPClient> NewCurlClient(util::Duration timeout, bool insecure);

}  // namespace drova::transport
