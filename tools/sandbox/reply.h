#pragma once

// The answers the sandbox sends: JSON documents, error envelopes, the HTML
// error pages of the API gateway and bare statuses.

#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "json/value.h"

namespace drova::sandbox {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};  // sent besides Content-Type
};

Reply JsonReply(const json::Value& v, int status = 200);

// An error envelope: {"error":{"code":..,"message":..},"status":..}.
Reply EnvelopeReply(int status, std::string_view code, std::string_view message);

// The gateway's page for an action it does not know: its <pre> reads
// "Service 'ACTION' is not found." with the quotes entity-encoded.
Reply MissingServicePage(std::string_view action);

// The gateway's page for parameters an action rejected: its <pre> starts with
// "ValidationError" and names the offending field in `detail`.
Reply ValidationPage(std::string_view detail);

// The gateway's page for any other failure: `error` is the first line of its
// <pre>, a stack trace follows.
Reply ErrorPage(int status, std::string_view error);

// An HTML error page with no <pre> element at all.
Reply PageWithoutPre(int status);

// A bare status: its reason phrase as plain text, or nothing when `empty`.
Reply BareStatus(int status, bool empty);

std::string_view ReasonPhrase(int status);

// HtmlEscape writes &, <, >, ' and " as entities.
std::string HtmlEscape(std::string_view text);

}  // namespace drova::sandbox
