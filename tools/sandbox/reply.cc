/*
 * Turns statuses, codes and messages into complete replies without touching a connection. The HTML
 * error pages share one builder that expects escaped lines and adds a fixed stack trace, so the
 * functions that take outside text escape it first. JSON replies go through one writer, and the
 * plain replies take their text from the table of reason phrases.
 */
#include "reply.h"

#include <initializer_list>

namespace drova::sandbox {

namespace {

// The stack lines below the error make the page look like the real thing and
// keep the decoder honest: only the text up to the first <br> is the message.
constexpr std::string_view kStack[] = {
    "at Gateway.dispatch (/srv/api/gateway.js:214:11)",
    "at Router.handle (/srv/api/router.js:87:5)",
    "at process.processTicksAndRejections (node:internal/process/task_queues:95:5)",
};

// The lines go into the page as they are, so callers must escape them. The separator is written
// before each line but the first, and before each stack frame, which puts the first <br> right
// after the first line.
Reply page(int status, std::initializer_list<std::string_view> lines_html) {
  std::string pre;
  bool first = true;
  for (std::string_view line : lines_html) {
    if (!first) pre += "<br> &nbsp; &nbsp;";
    pre += line;
    first = false;
  }
  for (std::string_view frame : kStack) {
    pre += "<br> &nbsp; &nbsp;";
    pre += frame;
  }
  Reply r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Error</title>\n</head>\n<body>\n<pre>" +
      pre + "</pre>\n</body>\n</html>\n";
  return r;
}

}  // namespace

Reply JsonReply(const json::Value& v, int status) {
  Reply r;
  r.status = status;
  r.body = json::Write(v);
  return r;
}

// The status is written into the body as well as the reply, so changing only the reply's status
// afterwards would make the two disagree.
Reply EnvelopeReply(int status, std::string_view code, std::string_view message) {
  json::Object err{{"code", code}, {"message", message}};
  return JsonReply(json::Object{{"error", std::move(err)}, {"status", status}}, status);
}

Reply MissingServicePage(std::string_view action) {
  // The quotes are escaped together with the name: orders reads as &#39;orders&#39; in the page
  // source. `line` is a named string because page() takes views, which need their text alive
  // during the call.
  std::string line = "Error: Service " + HtmlEscape("'" + std::string(action) + "'") +
                     " is not found.";
  return page(404, {line});
}

Reply ValidationPage(std::string_view detail) {
  return page(422, {"ValidationError: Parameters validation error!", HtmlEscape(detail)});
}

Reply ErrorPage(int status, std::string_view error) { return page(status, {HtmlEscape(error)}); }

Reply PageWithoutPre(int status) {
  Reply r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!DOCTYPE html>\n<html>\n<head><title>" + std::to_string(status) + " " +
           std::string(ReasonPhrase(status)) + "</title></head>\n<body>\n<h1>" +
           std::string(ReasonPhrase(status)) +
           "</h1>\n<p>The upstream service did not answer.</p>\n</body>\n</html>\n";
  return r;
}

// The content type is set even when the body is left empty.
Reply BareStatus(int status, bool empty) {
  Reply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  if (!empty) r.body = std::string(ReasonPhrase(status)) + "\n";
  return r;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Unlisted statuses fall back by range: 507 gives "Server Error", 418 "Client Error" and 302
    // "OK".
    default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "OK";
  }
}

// Each input character is looked at once, so the & of an entity written here is not escaped again.
// Text that is already escaped would be escaped twice: &lt; turns into &amp;lt;.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace drova::sandbox
