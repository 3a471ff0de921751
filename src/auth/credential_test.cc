/*
 * Table-driven checks of how a token is classified, masked and turned into a request header. Each
 * row runs under SCOPED_TRACE, so a failure names its row, and the loops use EXPECT so that later
 * rows still run.
 */
#include "auth/credential.h"

#include <gtest/gtest.h>

#include "auth/prefixes.h"

namespace drova::auth {
namespace {

TEST(Credential, HeaderPerScheme) {
  struct Case {
    std::string scheme;
    HTTPHeader want;
  };
  // Scheme names match exactly: an empty, capitalised or unknown one falls back to the bearer
  // header.
  const Case cases[] = {
      {"cookie", {"Cookie", "x-kwe-auth-token=tok"}},
      {"session", {"X-KWE-Session", "tok"}},
      {"bearer", {"Authorization", "Bearer tok"}},
      {"", {"Authorization", "Bearer tok"}},
      {"Cookie", {"Authorization", "Bearer tok"}},
      {"basic", {"Authorization", "Bearer tok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    EXPECT_EQ((Credential{"tok", c.scheme}.Header()), c.want);
  }
}

TEST(DetectScheme, ByPrefix) {
  const std::string session = std::string(kSessionPrefix) + "abc";
  const std::string api_key = std::string(kAPIKeyPrefix) + "abc";
  struct Case {
    std::string token;
    std::string_view want;
  };
  // Near misses stay bearer: eyj in lower case, and the session prefix cut to three bytes.
  const Case cases[] = {
      {session, "session"},
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", "cookie"},
      {api_key, "bearer"},
      {"plain-opaque-token", "bearer"},
      {"eyj-lowercase", "bearer"},
      {std::string(kSessionPrefix.substr(0, 3)), "bearer"},
      {"", "bearer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(DetectScheme(c.token), c.want);
  }
  EXPECT_TRUE(IsAPIKey(api_key));
  EXPECT_FALSE(IsAPIKey(session));
  EXPECT_FALSE(IsAPIKey(""));
}

TEST(Redact, ByBytes) {
  struct Case {
    std::string token, want;
  };
  // Masking changes between 8 and 9 bytes. The last row has 10 bytes, so 4 are shown, 2 masked and
  // 4 shown.
  const Case cases[] = {
      {"", ""},
      {"a", "*"},
      {"12345678", "********"},
      {"123456789", "1234*6789"},
      {"dss_0123456789abcdef", "dss_************cdef"},
      // Bytes, not characters: a multi-byte character may be cut.
      {"ééééé", "\xc3\xa9\xc3\xa9**\xc3\xa9\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Redact(c.token), c.want);
    EXPECT_EQ(Redact(c.token).size(), c.token.size());
  }
}

}  // namespace
}  // namespace drova::auth
