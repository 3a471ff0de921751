#include "transport/decode.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "util/format.h"
#include "util/text.h"

namespace drova::transport {
namespace {

constexpr std::string_view kUnparseable = "unparseable HTML error page";
constexpr std::string_view kHintNoAction =
    "the manifest may be ahead of this server; try `drova capabilities --check`";
constexpr std::string_view kHintRejected =
    "a required parameter is missing or the wrong type; see --help for this command";
constexpr std::string_view kHintLogin = "run `drova auth login`, or set DROVA_TOKEN";
constexpr std::string_view kHintPermission =
    "your account lacks the permission this capability requires";

// The patterns match bytes (Latin-1), so a page with bytes that are not UTF-8
// is still searched; both patterns are plain ASCII.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const RE2& missingServicePattern() {
  static const RE2 re("Service '([^']+)' is not found", byteOptions());
  return re;
}

// The most of an error page's text that is decoded and shown. A page is read
// whole, but a huge <pre> section must not make every later step (and the
// message, and a table of probe results) as large as itself.
constexpr size_t kMaxErrorText = 4096;

// errorPageText gives the text between the first "<pre>" and the next "<br>"
// or "</pre>", which is what the pattern (?s)<pre>(.*?)(?:<br>|</pre>) would
// capture, found with two linear searches and cut to kMaxErrorText bytes (at
// a character boundary, marked with "…"); nullopt when the page has none.
std::optional<std::string> errorPageText(std::string_view body) {
  const size_t open = body.find("<pre>");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(open + 5);
  const size_t end = std::min(rest.find("<br>"), rest.find("</pre>"));
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view pre = rest.substr(0, end);
  if (pre.size() <= kMaxErrorText) return html(pre);
  size_t cut = kMaxErrorText;
  while (cut > 0 && (static_cast<unsigned char>(pre[cut]) & 0xC0) == 0x80) --cut;
  // An entity cut in half is left as it is: the text is marked as cut anyway.
  return html(pre.substr(0, cut)) + "…";
}

Error htmlFailure(std::string_view action, std::string_view body) {
  std::string text(kUnparseable);
  if (auto pre = errorPageText(body)) text = std::move(*pre);
  std::string service;
  if (RE2::PartialMatch(text, missingServicePattern(), &service)) {
    return Error{Kind::Usage, fmt::format("the server has no action {}", util::Quote(service)), {},
                 std::string(kHintNoAction)};
  }
  // The page's own text stays beneath the error: it often names the field the
  // server refused.
  if (text.find("ValidationError") != std::string::npos) {
    Error e = errs::Wrap(Kind::Usage, fmt::format("{} rejected the parameters", action),
                         errs::Plain(text));
    e.hint = std::string(kHintRejected);
    return e;
  }
  return errs::Wrap(Kind::Runtime,
                    fmt::format("server error calling {}: {}", action, firstLine(text)),
                    errs::Plain(text));
}

// The kind and hint that an envelope code stands for; codes compare exactly.
std::pair<Kind, std::string_view> envelopeKind(std::string_view code) {
  static constexpr std::string_view kHintExpired =
      "your account lacks the permission this capability requires; if this worked before, your "
      "session may have expired, so run `drova auth login`";
  if (code == "ERR_NO_TOKEN" || code == "UnAuthenticated" || code == "ERR_INVALID_TOKEN") {
    return {Kind::Auth, kHintLogin};
  }
  if (code == "Forbidden" || code == "UnAuthorized") return {Kind::Permission, kHintPermission};
  if (code == "PERMISSION_NOT_FOUND") return {Kind::Permission, kHintExpired};
  if (code == "RATE_LIMIT_EXCEEDED" || code == "ERR_RATE_LIMIT_EXCEEDED") {
    return {Kind::RateLimited, {}};
  }
  return {Kind::Runtime, {}};
}

// The envelope's "error" object when `doc` is an envelope: an object whose
// "error" member (any letter case) is a non-null object with text or null
// "code" and "message". A member of another type spoils the whole envelope.
const json::Object* envelopeError(const json::Value& doc) {
  if (!doc.isObject()) return nullptr;
  const json::Value* err = json::FindFold(doc.asObject(), "error");
  if (err == nullptr || err->isNull() || !err->isObject()) return nullptr;
  for (std::string_view name : {"code", "message"}) {
    const json::Value* v = json::FindFold(err->asObject(), name);
    if (v != nullptr && !v->isNull() && !v->isString()) return nullptr;
  }
  return &err->asObject();
}

std::string memberText(const json::Object& obj, std::string_view name) {
  const json::Value* v = json::FindFold(obj, name);
  return v != nullptr && v->isString() ? v->asString() : std::string();
}

}  // namespace

bool isHTMLPage(std::string_view trimmed) {
  return trimmed.starts_with("<!DOCTYPE") || trimmed.starts_with("<html");
}

bool isEnvelope(std::string_view trimmed) {
  Result<json::Value> doc = json::Parse(trimmed);
  return doc.ok() && envelopeError(doc.value()) != nullptr;
}

Kind kindForHTTP(int status) {
  switch (status) {
    case 401: return Kind::Auth;
    case 403: return Kind::Permission;
    case 429: return Kind::RateLimited;
    default: return Kind::Runtime;
  }
}

std::string html(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReplacements{{
      {"&nbsp;", " "},
      {"&#39;", "'"},
      {"&quot;", "\""},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"<br>", "\n"},
  }};
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool replaced = false;
    if (s[i] == '&' || s[i] == '<') {
      for (const auto& [from, to] : kReplacements) {
        if (s.substr(i).starts_with(from)) {
          out += to;
          i += from.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return std::string(util::TrimSpace(out));
}

std::string_view firstLine(std::string_view s) {
  size_t nl = s.find('\n');
  if (nl == std::string_view::npos) return s;
  return util::TrimSpace(s.substr(0, nl));
}

namespace {

// The part of a URL that is safe to show: scheme, host, port and path.
std::string publicURL(std::string_view url) {
  if (size_t cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view scheme;
  if (size_t sep = url.find("://"); sep != std::string_view::npos) {
    scheme = url.substr(0, sep + 3);
    url.remove_prefix(sep + 3);
  }
  size_t end = url.find('/');
  std::string_view authority = url.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.remove_prefix(at + 1);
  }
  return std::string(scheme) + std::string(url);
}

}  // namespace

Error redirectFailure(std::string_view what, int status, std::string_view location) {
  std::string msg = location.empty()
                        ? fmt::format("HTTP {} from {}: redirect not followed", status, what)
                        : fmt::format("HTTP {} from {}: redirect to {} not followed", status, what,
                                      util::Quote(publicURL(location)));
  return Error{Kind::Runtime, std::move(msg), {},
               "point --server at the address the server redirects to; `drova env` shows which "
               "layer set it"};
}

Result<Response> decode(std::string_view action, int status, std::string_view body) {
  std::string_view trimmed = util::TrimSpace(body);
  if (isHTMLPage(trimmed)) return htmlFailure(action, trimmed);

  Result<json::Value> doc = trimmed.empty() ? Result<json::Value>(errs::Plain("empty"))
                                            : json::Parse(trimmed);
  if (doc.ok()) {
    if (const json::Object* env = envelopeError(doc.value())) {
      std::string code = memberText(*env, "code");
      auto [kind, hint] = envelopeKind(code);
      return Error{kind, memberText(*env, "message"), std::move(code), std::string(hint)};
    }
  }
  if (status >= 400) {
    return Error{kindForHTTP(status), fmt::format("HTTP {} from {}", status, action)};
  }
  Response resp;
  resp.Status = status;
  if (trimmed.empty()) return resp;
  if (!doc.ok()) {
    return errs::Wrap(Kind::Runtime, "server returned a body that is not JSON", std::move(doc).error());
  }
  resp.Data = std::move(doc).value();
  resp.Raw = std::string(trimmed);
  return resp;
}

}  // namespace drova::transport
