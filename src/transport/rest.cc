/*
 * Sends capability calls as JSON POSTs and fetches documents by GET through an HTTPClient, then
 * turns the outcome of each exchange into a result or an Error. Both calls check the token before
 * they build a request. Invoke also checks its parameters first, and passes a reply to
 * redirectFailure or decode. Fetch returns an empty string for a refused document and keeps errors
 * for redirects and failed exchanges. The options and the client are set at construction, and
 * neither call replaces them.
 */
#include "transport/rest.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "transport/decode.h"
#include "transport/url.h"
#include "util/format.h"
#include "util/text.h"

namespace drova::transport {
namespace {

// Invoke attaches this hint and the next one; Fetch adds neither.
constexpr std::string_view kHintTimeout = "raise --timeout; the server may be working, just slowly";
constexpr std::string_view kHintReach = "check --server, or `drova env` to see which layer set it";

// A number that JSON cannot carry (NaN, an infinity) anywhere in `v`.
std::optional<double> unencodable(const json::Value& v) {
  // Walks depth first and stops at the first bad number, returning it so that the message can show
  // it. In {"a":[1,NaN]} the walk goes from object to array, passes 1 and returns NaN.
  switch (v.type()) {
    case json::Type::Number:
      if (!std::isfinite(v.asNumber())) return v.asNumber();
      return std::nullopt;
    case json::Type::Array:
      for (const json::Value& e : v.asArray()) {
        if (auto bad = unencodable(e)) return bad;
      }
      return std::nullopt;
    case json::Type::Object:
      for (const auto& [name, e] : v.asObject()) {
        if (auto bad = unencodable(e)) return bad;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// A token with a control character would let its bytes write headers of
// their own; it is never put on the wire.
std::optional<Error> unsendable(const Credential& cred) {
  if (!HasControlCharacter(cred.token)) return std::nullopt;
  // Says what is wrong without quoting the token, so the credential doesn't end up in output or
  // logs.
  return Error{Kind::Auth, "the credential contains a control character and cannot be sent", {},
               "store it again with `drova auth login`, or fix DROVA_TOKEN"};
}

}  // namespace

REST::REST(RESTOptions opts) : opts_(std::move(opts)) {
  // Reads opts_ because opts has already been moved from. A client given in the options is used as
  // it is; Timeout and Insecure are not passed on to it.
  hc_ = opts_.HTTPClient ? opts_.HTTPClient : NewCurlClient(opts_.Timeout, opts_.Insecure);
}

std::shared_ptr<REST> NewREST(RESTOptions opts) { return std::make_shared<REST>(std::move(opts)); }

void REST::addCredential(HTTPRequest& req) const {
  // Without a token no header is added and the request still goes out. Callers run unsendable
  // first, since nothing is checked here.
  if (!opts_.Credential.token.empty()) req.headers.push_back(opts_.Credential.Header());
}

Result<Response> REST::Invoke(const Context& ctx, std::string_view action, const json::Object* params) {
  // Null parameters become an empty object, so the POST carries a JSON object either way.
  json::Value body = params != nullptr ? json::Value(*params) : json::Value(json::Object{});
  if (auto bad = unencodable(body)) {
    return errs::Wrap(Kind::Runtime, "encode request",
                      errs::Plain("json: unsupported value: " + util::FormatG(*bad)));
  }
  if (auto bad = unsendable(opts_.Credential)) return std::move(*bad);
  HTTPRequest req{"POST", opts_.BaseURL + ActionPath(action), {}, json::Write(body)};
  req.headers.push_back({"Content-Type", "application/json"});
  req.headers.push_back({"Accept", "application/json"});
  if (!opts_.UserAgent.empty()) req.headers.push_back({"User-Agent", opts_.UserAgent});
  addCredential(req);

  HTTPExchange ex = hc_->Do(ctx, req);
  switch (ex.outcome) {
    case HTTPExchange::Outcome::Reply:
      // Has to come before decode, which would take a 302 with an empty body for a success.
      if (isRedirect(ex.status)) return redirectFailure(action, ex.status, ex.location);
      return decode(action, ex.status, ex.body);
    case HTTPExchange::Outcome::Unavailable:
      // The client could not work at all, so the error records that nothing was sent.
      ex.err.unsent = true;
      return std::move(ex.err);
    case HTTPExchange::Outcome::BadRequest:
      return errs::Wrap(Kind::Runtime, "build request", std::move(ex.err));
    case HTTPExchange::Outcome::ReadFailed:
      return errs::Wrap(Kind::Runtime, "read response", std::move(ex.err));
    case HTTPExchange::Outcome::NoResponse:
      // The one outcome that goes on below, where the cause is narrowed down: first a signal, then
      // a timeout, then an unreachable server.
      break;
  }
  // A context cancelled by an interrupt is neither a timeout nor an
  // unreachable server; one whose deadline passed (a job's maximum wait) is a
  // timeout, like the client's own overall limit.
  if (int sig = ctx.Signal(); sig != 0) return errs::Interrupted(sig);
  if (ex.timeout || ctx.Err() == Context::Reason::DeadlineExceeded) {
    return Error{Kind::Timeout,
                 fmt::format("request timed out after {}", util::FormatDuration(opts_.Timeout)), {},
                 std::string(kHintTimeout)};
  }
  Error e = errs::Wrap(Kind::Runtime, fmt::format("cannot reach {}", ShownURL(opts_.BaseURL)), std::move(ex.err))
                .WithHint(std::string(kHintReach));
  // The exchange keeps this flag beside its error, so it is copied onto the wrapped error.
  e.unsent = ex.unsent;
  return e;
}

// The path is appended as given, without ActionPath, so it must bring its own leading slash.
Result<std::string> REST::Fetch(const Context& ctx, std::string_view path) {
  if (auto bad = unsendable(opts_.Credential)) return std::move(*bad);
  HTTPRequest req{"GET", opts_.BaseURL + std::string(path), {}, {}};
  req.headers.push_back({"Accept", "application/json"});
  addCredential(req);

  HTTPExchange ex = hc_->Do(ctx, req);
  switch (ex.outcome) {
    case HTTPExchange::Outcome::Reply:
      break;
    case HTTPExchange::Outcome::Unavailable:
      return std::move(ex.err);
    case HTTPExchange::Outcome::BadRequest:
      return errs::Wrap(Kind::Runtime, "build request", std::move(ex.err));
    case HTTPExchange::Outcome::ReadFailed:
      return errs::Wrap(Kind::Runtime, "read response", std::move(ex.err));
    case HTTPExchange::Outcome::NoResponse:
      // Checked first so that an interrupt isn't reported as an unreachable server. A timeout has
      // no case of its own here and gets the message below.
      if (int sig = ctx.Signal(); sig != 0) return errs::Interrupted(sig);
      return errs::Wrap(Kind::Runtime, fmt::format("cannot reach {}", ShownURL(opts_.BaseURL)), std::move(ex.err));
  }
  // Tested before the body is judged, so a redirect is an error and not an empty result.
  if (isRedirect(ex.status)) return redirectFailure(path, ex.status, ex.location);
  std::string_view body = util::TrimSpace(ex.body);
  // An HTML page or an envelope counts as a refusal even at status 200. Other text is returned
  // without a check that it is JSON, and an empty body looks the same to the caller as a refusal.
  if (ex.status == 404 || ex.status >= 400 || isHTMLPage(body) || isEnvelope(body)) return std::string();
  // Copied because the view points into ex.body, which ends with this call.
  return std::string(body);
}

}  // namespace drova::transport
