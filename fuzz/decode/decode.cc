// The decoding of the server's answers: the first two bytes give the HTTP
// status, the rest is the body. A success must carry the body's JSON value
// exactly as the JSON reader gives it; a failure is an error whose text stays
// bounded (an error page is cut) and is valid UTF-8 when the body is.

#include <string>

#include "fuzz_check.h"
#include "json/value.h"
#include "transport/decode.h"
#include "util/text.h"
#include "util/unicode.h"

using namespace drova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int status = ((data[0] << 8) | data[1]) % 600;
  const std::string_view body = fuzz::Text(data + 2, size - 2);
  const std::string_view trimmed = util::TrimSpace(body);

  (void)transport::html(body);
  (void)transport::firstLine(body);
  if (transport::isRedirect(status)) {
    const Error e = transport::redirectFailure("a.b", status, body);
    fuzz::Check(e.text().starts_with("HTTP "), "a redirect failure that does not name the status", e.text());
  }

  Result<transport::Response> r = transport::decode("a.b", status, body);
  if (r.ok()) {
    fuzz::Check(status < 400, "a success with a failing status");
    fuzz::Check(!transport::isHTMLPage(trimmed) && !transport::isEnvelope(trimmed),
                "an error page or envelope taken for a success");
    fuzz::Check(r->Status == status && r->Raw == trimmed, "a success with another status or body");
    fuzz::Check(r->Data.has_value() == !trimmed.empty(), "a body without data or data without a body");
    if (r->Data) {
      Result<json::Value> want = json::Parse(trimmed);
      fuzz::Check(want.ok() && json::Write(*want) == json::Write(*r->Data), "decoded data differs from the body",
                  json::Write(*r->Data));
    }
    return 0;
  }
  const std::string text = r.error().text();
  // The text is made of a few fixed words, the action, a cut of the page or
  // envelope (4 KiB at most) and a code.
  fuzz::Check(text.size() <= 3 * 4096 + 256, "an error text out of bound", text.substr(0, 200));
  if (util::ValidUTF8(body)) fuzz::Check(util::ValidUTF8(text), "an error text that is not valid UTF-8", text);
  return 0;
}
