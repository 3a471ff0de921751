#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"
#include "transport/invoker.h"

// The mapping of the server's answers to a Response or an Error. The server
// fails in four shapes (an HTML error page, a JSON error envelope, a bare
// status, a body that is not JSON); each becomes a message, a hint and a kind.
namespace drova::transport {

// decode turns the answer to `action` into a Response or an Error. The first
// rule that applies decides: an HTML page (at any status), an error envelope
// (at any status), a status of 400 or more, then success (an empty body has no
// Data; a body that is not JSON is an error).
Result<Response> decode(std::string_view action, int status, std::string_view body);

// redirectFailure is the error for a 3xx answer to `what` (an action or a
// path): redirects are never followed, so the credential never goes to
// another place, and nothing was done. The message names the status and the
// target without its user information, query and fragment, which may carry
// secrets: "HTTP 302 from a.b.c: redirect to \"https://h/p\" not followed".
Error redirectFailure(std::string_view what, int status, std::string_view location);

// isRedirect: a 3xx status.
inline bool isRedirect(int status) { return status >= 300 && status < 400; }

// isHTMLPage: the body begins with "<!DOCTYPE" or "<html", exactly in that case.
bool isHTMLPage(std::string_view trimmed);

// isEnvelope: the body is a JSON object whose "error" member is present and
// not null, with text (or null) "code" and "message" members.
bool isEnvelope(std::string_view trimmed);

// kindForHTTP: 401 Auth, 403 Permission, 429 RateLimited, anything else Runtime.
Kind kindForHTTP(int status);

// html replaces, in one left-to-right pass, &nbsp; &#39; &quot; &amp; &lt;
// &gt; and <br> by their characters (a blank for &nbsp;, a line break for <br>),
// never looking at replaced text again, then trims white space.
std::string html(std::string_view s);

// firstLine gives the text up to the first line break, trimmed; a text without
// a line break is returned whole and untrimmed.
std::string_view firstLine(std::string_view s);

}  // namespace drova::transport
