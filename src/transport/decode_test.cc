/*
 * Checks how server answers become a Response or an Error by passing literal statuses and bodies
 * to decode and comparing kind, text and hint. Failures sit in one table run by a single loop,
 * while successes, the text helpers, the status mapping, path building and the cutting of a huge
 * page have tests of their own. The tests share only constants, so they run in any order and need
 * no server.
 */
#include "transport/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace drova::transport {
namespace {

constexpr std::string_view kNoHint = "";
// The hints in decode.cc have internal linkage, so their wording is repeated here. A change of
// wording there must be made here too, or the rows that expect it fail.
constexpr std::string_view kHintNoAction =
    "the manifest may be ahead of this server; try `drova capabilities --check`";
constexpr std::string_view kHintRejected =
    "a required parameter is missing or the wrong type; see --help for this command";
constexpr std::string_view kHintLogin = "run `drova auth login`, or set DROVA_TOKEN";
constexpr std::string_view kHintPermission = "your account lacks the permission this capability requires";
// Begins with the whole text of kHintPermission, so only a comparison of the full string tells the
// two hints apart.
constexpr std::string_view kHintExpired =
    "your account lacks the permission this capability requires; if this worked before, your "
    "session may have expired, so run `drova auth login`";

// One row of the failure table. The views own nothing, which works because the rows use string
// literals. A body built at run time would have to outlive the loop.
struct FailCase {
  // Printed by SCOPED_TRACE when a check fails; it has no effect on the result.
  std::string_view name;
  int status;
  // Handed to decode untrimmed, so a row may begin with blanks to show that trimming comes before
  // the page check.
  std::string_view body;
  Kind kind;
  std::string_view text;  // Error::text(): the message, and the code in parentheses
  std::string_view hint;
};

// The rows also fix which rule wins. UnAuthorized at 401 must give Permission, although the status
// alone would give Auth. A numeric code at 429 spoils the envelope, so the status decides and the
// message becomes "HTTP 429 from mod.grp.verb".
TEST(Decode, EveryFailureShape) {
  // The first row needs entities decoded before the service pattern is searched: &#39;x.y&#39; has
  // to become 'x.y' for the pattern to match. A code added to envelopeKind needs a row here, since
  // an unlisted one falls to Runtime without a hint.
  const FailCase cases[] = {
      // HTML pages, at any status.
      {"missing service behind entity-encoded quotes", 500,
       "<!DOCTYPE html><html><body><pre>Error: Service &#39;x.y&#39; is not found<br>    at "
       "dispatch</pre></body></html>",
       Kind::Usage, R"(the server has no action "x.y")", kHintNoAction},
      {"missing service on a 200 page", 200,
       "  <html><pre>Service 'mod.grp.verb' is not found</pre></html>", Kind::Usage,
       R"(the server has no action "mod.grp.verb")", kHintNoAction},
      {"service name with a double quote is escaped", 404,
       "<html><pre>Service 'a\"b' is not found</pre>", Kind::Usage,
       R"(the server has no action "a\"b")", kHintNoAction},
      {"validation error", 400,
       "<!DOCTYPE html>\n<pre>ValidationError: &quot;limit&quot; must be a number<br>trace</pre>",
       Kind::Usage, "mod.grp.verb rejected the parameters", kHintRejected},
      {"other page: first line of the error text", 500,
       "<!DOCTYPE html><pre>\n  TypeError: x is undefined  \n  at y\n</pre>", Kind::Runtime,
       "server error calling mod.grp.verb: TypeError: x is undefined", kNoHint},
      {"other page: one line kept whole", 502,
       "<!DOCTYPE html><pre>bad &amp; worse</pre>", Kind::Runtime,
       "server error calling mod.grp.verb: bad & worse", kNoHint},
      {"page without pre", 500, "<!DOCTYPE html><html><body>Oops</body></html>", Kind::Runtime,
       "server error calling mod.grp.verb: unparseable HTML error page", kNoHint},
      {"pre across lines up to </pre>", 500, "<html><pre>first\nsecond</pre><pre>other</pre>",
       Kind::Runtime, "server error calling mod.grp.verb: first", kNoHint},
      {"lower-case doctype is no page: 404", 404, "<!doctype html><pre>x</pre>", Kind::Runtime,
       "HTTP 404 from mod.grp.verb", kNoHint},
      {"lower-case doctype is no page: 200", 200, "<!doctype html><pre>x</pre>", Kind::Runtime,
       "server returned a body that is not JSON", kNoHint},
      {"HTML upper-case tag is no page", 200, "<HTML></HTML>", Kind::Runtime,
       "server returned a body that is not JSON", kNoHint},
      // Error envelopes, at any status; the code decides.
      {"envelope at 200", 200, R"({"error":{"code":"Forbidden","message":"nope"}})",
       Kind::Permission, "nope (Forbidden)", kHintPermission},
      {"ERR_NO_TOKEN", 401, R"({"error":{"code":"ERR_NO_TOKEN","message":"no token"}})",
       Kind::Auth, "no token (ERR_NO_TOKEN)", kHintLogin},
      {"UnAuthenticated", 200, R"({"error":{"code":"UnAuthenticated","message":"m"}})", Kind::Auth,
       "m (UnAuthenticated)", kHintLogin},
      {"ERR_INVALID_TOKEN", 403, R"({"error":{"code":"ERR_INVALID_TOKEN","message":"m"}})",
       Kind::Auth, "m (ERR_INVALID_TOKEN)", kHintLogin},
      {"UnAuthorized is permission", 401, R"({"error":{"code":"UnAuthorized","message":"m"}})",
       Kind::Permission, "m (UnAuthorized)", kHintPermission},
      {"PERMISSION_NOT_FOUND", 403,
       R"({"error":{"code":"PERMISSION_NOT_FOUND","message":"m"}})", Kind::Permission,
       "m (PERMISSION_NOT_FOUND)", kHintExpired},
      {"RATE_LIMIT_EXCEEDED", 429, R"({"error":{"code":"RATE_LIMIT_EXCEEDED","message":"slow"}})",
       Kind::RateLimited, "slow (RATE_LIMIT_EXCEEDED)", kNoHint},
      {"ERR_RATE_LIMIT_EXCEEDED", 200,
       R"({"error":{"code":"ERR_RATE_LIMIT_EXCEEDED","message":"slow"}})", Kind::RateLimited,
       "slow (ERR_RATE_LIMIT_EXCEEDED)", kNoHint},
      {"codes compare with case", 403, R"({"error":{"code":"forbidden","message":"m"}})",
       Kind::Runtime, "m (forbidden)", kNoHint},
      {"unknown code", 500, R"({"error":{"code":"E42","message":"boom"},"data":1})", Kind::Runtime,
       "boom (E42)", kNoHint},
      {"empty envelope", 200, R"({"error":{}})", Kind::Runtime, "", kNoHint},
      {"member names in any case", 400, R"({"Error":{"Code":"Forbidden","MESSAGE":"m"}})",
       Kind::Permission, "m (Forbidden)", kHintPermission},
      // Bare statuses.
      {"null error is no envelope", 500, R"({"error":null})", Kind::Runtime,
       "HTTP 500 from mod.grp.verb", kNoHint},
      {"error of another type is no envelope", 403, R"({"error":"denied"})", Kind::Permission,
       "HTTP 403 from mod.grp.verb", kNoHint},
      {"numeric code spoils the envelope", 429, R"({"error":{"code":7,"message":"m"}})",
       Kind::RateLimited, "HTTP 429 from mod.grp.verb", kNoHint},
      {"401 empty", 401, "", Kind::Auth, "HTTP 401 from mod.grp.verb", kNoHint},
      {"404 text", 404, "not found", Kind::Runtime, "HTTP 404 from mod.grp.verb", kNoHint},
      {"503 JSON array", 503, "[1,2]", Kind::Runtime, "HTTP 503 from mod.grp.verb", kNoHint},
      // Bodies that are not JSON.
      {"garbage", 200, "hello", Kind::Runtime, "server returned a body that is not JSON", kNoHint},
      {"cut short", 200, R"({"items":[1,2)", Kind::Runtime, "server returned a body that is not JSON",
       kNoHint},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The action is the same for each row, so messages that name it can be written out in the
    // table.
    Result<Response> r = decode("mod.grp.verb", c.status, c.body);
    // A fatal check, because error() is read next. It leaves the whole test, so one row that
    // wrongly succeeds keeps the later rows from running.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    // text() is compared rather than the bare message, so a lost or misplaced code is noticed too.
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(r.error().hint, c.hint);
  }
}

// The status must be below 400 here. From 400 up, decode reports the status and drops the parser's
// error, so there would be no cause to look at.
TEST(Decode, NotJSONKeepsTheDecoderError) {
  Result<Response> r = decode("a.b", 200, "{oops");
  ASSERT_FALSE(r.ok());
  // Fatal, because the next line dereferences the cause.
  ASSERT_NE(r.error().cause, nullptr);
  // Asks only for some text, which leaves the JSON parser free to change its wording.
  EXPECT_FALSE(r.error().cause->msg.empty());
}

TEST(Decode, Successes) {
  // White space alone counts as an empty body: decode trims it to nothing and returns before it
  // looks at the parse result.
  Result<Response> empty = decode("a.b", 200, " \r\n\t ");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->Data.has_value());
  EXPECT_EQ(empty->Raw, "");
  EXPECT_EQ(empty->Status, 200);

  Result<Response> obj = decode("a.b", 201, "\n {\"b\":[1,2.5],\"a\":\"x\"} \n");
  ASSERT_TRUE(obj.ok());
  ASSERT_TRUE(obj->Data.has_value());
  // Raw is the received text with its ends trimmed, not the value written out again, so "b" still
  // comes before "a".
  EXPECT_EQ(obj->Raw, R"({"b":[1,2.5],"a":"x"})");
  EXPECT_EQ(obj->Status, 201);
  EXPECT_EQ(*obj->Data->find("a"), json::Value("x"));

  // Any JSON value is an answer; an "error" member that is null is no envelope.
  for (std::string_view body : {"[]", "42", "\"text\"", "null", R"({"error":null,"ok":true})"}) {
    SCOPED_TRACE(body);
    Result<Response> r = decode("a.b", 200, body);
    ASSERT_TRUE(r.ok());
    // Holds for the body "null" as well: Data then contains a JSON null, which differs from the
    // absent Data of an empty body.
    EXPECT_TRUE(r->Data.has_value());
  }

  // decode does not judge a 3xx answer: the transport refuses redirects before
  // it decodes anything.
  Result<Response> moved = decode("a.b", 302, "");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->Status, 302);
}

// For "&amp;lt;" the pass matches "&amp;" at the start, writes "&" and moves on five bytes. The
// remaining "lt;" is copied as it is, giving "&lt;" and not "<".
TEST(HTMLText, OnePassOverTheListedEntities) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"a&nbsp;b", "a b"},
      {"&#39;x&#39; &quot;y&quot;", "'x' \"y\""},
      {"&lt;b&gt; &amp; c", "<b> & c"},
      {"&amp;lt;", "&lt;"},       // replaced text is never looked at again
      {"&amp;amp;", "&amp;"},
      {"one<br>two", "one\ntwo"},
      {"&copy; &#40; &apos;", "&copy; &#40; &apos;"},  // nothing else is decoded
      {"&nbsp; padded &nbsp;", "padded"},              // trimmed after the pass
      {"<BR>", "<BR>"},
      {"&", "&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html(c.in), c.want);
  }
}

// An empty first line stays empty; the search does not move on to the next line. Error pages avoid
// this because html trims the text first, so "\n  TypeError..." still yields its message.
TEST(FirstLine, TrimsOnlyWhenThereIsABreak) {
  EXPECT_EQ(firstLine("  one  \ntwo"), "one");
  EXPECT_EQ(firstLine("  whole  "), "  whole  ");
  EXPECT_EQ(firstLine("\nafter"), "");
  // The carriage return is left at the end of the cut line and goes with the trimming, so CRLF
  // text needs no special case.
  EXPECT_EQ(firstLine("a\r\nb"), "a");
}

// Statuses without a case of their own share Runtime, 400 included. In decode, Usage comes from
// the text of an HTML page and not from a status.
TEST(KindForHTTP, StatusToKind) {
  EXPECT_EQ(kindForHTTP(401), Kind::Auth);
  EXPECT_EQ(kindForHTTP(403), Kind::Permission);
  EXPECT_EQ(kindForHTTP(429), Kind::RateLimited);
  EXPECT_EQ(kindForHTTP(400), Kind::Runtime);
  EXPECT_EQ(kindForHTTP(500), Kind::Runtime);
}

// Each dot is replaced on its own and nothing is checked or merged: two dots leave an empty
// segment, and an empty action leaves just the prefix.
TEST(ActionPath, DotsBecomeSlashes) {
  EXPECT_EQ(ActionPath("sys.auth.setWorkspace"), "/api/sys/auth/setWorkspace");
  EXPECT_EQ(ActionPath("a..b"), "/api/a//b");
  EXPECT_EQ(ActionPath("single"), "/api/single");
  EXPECT_EQ(ActionPath(""), "/api/");
}

}  // namespace
}  // namespace drova::transport

namespace drova::transport {
namespace {

TEST(Decode, AHugeErrorPageIsCutToABoundedText) {
  // The 4095 x's fill offsets 0 to 4094, and the two-byte character takes 4095 and 4096. The limit
  // of 4096 therefore lands on its second byte, 0xA9, a continuation byte, so the cut steps back
  // to 4095 and drops the character whole. The ten MiB of y's show that the result doesn't grow
  // with the page.
  const std::string page = "<!DOCTYPE html><html><body><pre>" + std::string(4095, 'x') + "\xc3\xa9" +
                           std::string(10 << 20, 'y') + "</pre></body></html>";
  Result<Response> r = decode("a.b", 500, page);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Runtime);
  // Cut before the character that would cross the limit, never inside it.
  EXPECT_EQ(r.error().text(), "server error calling a.b: " + std::string(4095, 'x') + "…");

  // The first "<pre>" and the nearest end of it decide, as before.
  r = decode("a.b", 500, "<html><pre>first<br>x</pre><pre>second</pre>");
  EXPECT_EQ(r.error().text(), "server error calling a.b: first");
  // With neither "<br>" nor "</pre>" after the opening tag, both searches find nothing and the
  // fixed fallback text is used instead of the unfinished section.
  r = decode("a.b", 500, "<html><pre>no end in sight");
  EXPECT_EQ(r.error().text(), "server error calling a.b: unparseable HTML error page");
}

}  // namespace
}  // namespace drova::transport
